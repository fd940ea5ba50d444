/*
 * Collects an action's answer as a tree and turns it into one document. Actions add to the root
 * and set status and message in any order; Finish then adds both as the last block and renders.
 * Call Finish once, since each call appends another "mestat" to the same tree.
 */
#include "agent/server/core/ActionResult.h"

ActionResult::ActionResult() : root_(std::make_unique<Element>("response")) {}

void ActionResult::AddActionElement(std::string text) { root_->AddText("action", std::move(text)); }

bool ActionResult::SetCallback(std::string_view name) {
  // The name is later written unescaped in front of the "(", so anything but an identifier would
  // change the script.
  if (!IsScriptIdentifier(name)) return false;
  callback_ = std::string(name);
  return true;
}

const std::string& ActionResult::Finish(int format) {
  Element* mestat = root_->AddChild("mestat");
  mestat->AddInt("status", status_);
  mestat->AddText("message", message_);
  // Written straight into the output: a small document needs one block.
  output_.clear();
  output_.reserve(kOutputRoom);
  if (format == kFormatXml) {
    output_ = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    root_->AppendRendered(output_, format, false);
  } else if (format == kFormatJsonp) {
    // The root writes itself as a named member, "response":{...}, so the braces around it are
    // needed to make an object.
    output_ += callback_;
    output_ += "({";
    root_->AppendRendered(output_, format, false);
    output_ += "});";
  } else {
    output_ += '{';
    root_->AppendRendered(output_, format, false);
    output_ += '}';
  }
  return output_;
}

std::string ActionResult::TakeOutput() { return std::move(output_); }

bool IsScriptIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  auto isStart = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!isStart(name[0])) return false;
  for (char c : name) {
    if (!isStart(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}
