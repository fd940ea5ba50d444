// The node view's changes of the application's node list: a node's
// configuration completed or edited in its dialog, configurations deleted
// after the question, a node renamed. Each change is saved at once through
// the application, which owns the list; edits and deletions need this frame
// alone and no transfer running.
#pragma once

#include <string>
#include <vector>

class CMainFrame;

class CNodeListEditor {
 public:
  explicit CNodeListEditor(CMainFrame& frame) : frame_(frame) {}

  // This frame alone and no transfer running: true; otherwise message 200
  // or 211 and false.
  bool IsFree();
  // A node whose configuration lacks what opening it needs gets its dialog
  // (edit mode); true when the node can be opened.
  bool CheckConfiguration(const std::string& title);
  // The node's dialog in edit mode, then the node list shown anew.
  void Edit(const std::string& title);
  // After the question naming them, the configurations go.
  void Delete(const std::vector<std::string>& titles);
  // `from` renamed to `to`: done, or the string id saying why not (0 when
  // there is nothing to say: the same title in other case, a lost node).
  struct Renamed {
    bool done = false;
    int refusal = 0;
  };
  Renamed Rename(const std::string& from, const std::string& to);

 private:
  CMainFrame& frame_;
};
