// The progress sink of transfers and of the action engine: the frame's
// progress window implements it. Its operations are called on the engine
// thread or the thread of a transfer. Byte ranges and positions are 64-bit.
#pragma once

#include <cstdint>
#include <string>

class CCrvComnProgressDlg {
 public:
  virtual ~CCrvComnProgressDlg() = default;
  virtual void SetCaptionText(const std::string& text) = 0;
  virtual void SetSpeedText(const std::string& text) = 0;
  virtual void SetCountText(const std::string& text) = 0;
  virtual void SetOverallRange(int upper) = 0;
  virtual void SetFileRange(int64_t upper) = 0;
  virtual void SetFilePos(int64_t position) = 0;
  virtual void SetOverallPos(int position) = 0;
  virtual void ShowProgress() = 0;
  virtual void HideProgress() = 0;
  virtual bool IsProgressShown() = 0;
  virtual bool IsProgressWindow() = 0;
};
