// The agent's main window as the server engine sees it: the messages the
// server threads send to it. The desktop agent forwards them to its window;
// the headless runner prints them.
#pragma once

#include <cstdint>
#include <string_view>

constexpr uint32_t WM_AGENT_SERVERSTATE = 0x464;
constexpr uint32_t WM_AGENT_STARTSERVER = 0x4C8;
constexpr uint32_t WM_AGENT_TRAYICON = 0x52C;
constexpr uint32_t WM_AGENT_EXIT = 0x5C8;
constexpr uint32_t WM_AGENT_WEBDAVINFO = 0x658;

class AgentWindow {
 public:
  virtual ~AgentWindow() = default;
  // Delivered synchronously, as a sent message is.
  virtual void SendAgentMessage(uint32_t message, uintptr_t wParam, std::string_view text) = 0;
};
