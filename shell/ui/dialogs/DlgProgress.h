// A frame's progress window (modeless, hidden between batches): the action
// engine's progress sink. The sink's operations come on the engine's thread
// and only post to the window, never wait for it.
#pragma once

#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <atomic>
#include <functional>
#include <memory>

#include "shell/storage/backend/CrvComnProgressDlg.h"

class CDlgProgress : public wxDialog, public CCrvComnProgressDlg {
 public:
  static constexpr int IDD = 141;
  // `cancel` runs the frame's engine cancel (abort the action, drop the
  // batch).
  CDlgProgress(wxWindow* frame, std::function<void()> cancel);
  ~CDlgProgress() override;
  // Creates the window hidden.
  virtual bool CreateModeless();

  void SetCaptionText(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  void SetCountText(const std::string& text) override;
  void SetOverallRange(int upper) override;
  void SetFileRange(int64_t upper) override;
  void SetFilePos(int64_t position) override;
  void SetOverallPos(int position) override;
  void ShowProgress() override;
  void HideProgress() override;
  bool IsProgressShown() override { return shown_.load(); }
  bool IsProgressWindow() override { return created_.load(); }

  // The Cancel button: abort and drop, the window stays. Escape and the
  // close box: the same, then hide.
  void OnCancelButton();
  void OnCancelKey();

 private:
  // Runs `work` on the user-interface thread (now when already there).
  void Ui(std::function<void()> work);
  // A file position scaled to the gauge's int range.
  void ApplyFileBar();

  wxWindow* parent_ = nullptr;
  std::function<void()> cancel_;
  std::atomic<bool> shown_{false};
  std::atomic<bool> created_{false};
  wxStaticText* caption_ = nullptr;
  wxStaticText* speed_ = nullptr;
  wxStaticText* count_ = nullptr;
  wxGauge* fileBar_ = nullptr;
  wxGauge* overallBar_ = nullptr;
  int64_t fileRange_ = 0;
  int64_t filePos_ = 0;
};
