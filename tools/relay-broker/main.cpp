// corvane-relay-broker --config FILE [--listen HOST:PORT] [--exit-after SECONDS]
//
// Prints "ready HOST:PORT" once the control port listens, then one line per
// event (sign-ins, public ports). Reads commands on standard input:
// "cut ACCOUNT" drops an agent's link, "refuse ACCOUNT CODE COUNT" refuses the
// next sign-ins with a relay error code, "stop" ends the broker. SIGTERM and
// SIGINT end it too, and so does --exit-after.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/relay/RelayProtocol.h"
#include "tools/relay-broker/RelayBroker.h"

namespace {

// Event lines arrive on the broker's threads while the main thread prints command replies, so the
// lock keeps each line and its flush in one piece.
std::mutex outputMutex;

void Print(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Usage() {
  std::fputs("usage: corvane-relay-broker --config FILE [--listen HOST:PORT] [--exit-after SECONDS]\n", stderr);
  return 2;
}

// Runs one command line; false when the broker is to stop.
bool RunCommand(relaybroker::RelayBroker& broker, const std::string& line) {
  std::istringstream in(line);
  // Missing words stay empty, so a blank line matches no verb and passes silently.
  std::string verb, account;
  in >> verb >> account;
  if (verb == "stop") return false;
  if (verb == "cut") {
    Print(broker.CutLink(account) ? "cut " + account : "error not signed in: " + account);
  } else if (verb == "refuse") {
    int code = 0, count = 0;
    if (in >> code >> count) {
      broker.RefuseSignIns(account, code, count);
      Print("refusing " + account);
    } else {
      Print("error usage: refuse ACCOUNT CODE COUNT");
    }
  } else if (!verb.empty()) {
    Print("error unknown command: " + verb);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string configPath, listen;
  long exitAfter = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each option takes a value, so a last argument with nothing after it ends in the usage text
    // before its name is even compared.
    if (i + 1 >= argc) return Usage();
    if (arg == "--config") configPath = argv[++i];
    else if (arg == "--listen") listen = argv[++i];
    else if (arg == "--exit-after") exitAfter = std::strtol(argv[++i], nullptr, 10);
    else return Usage();
  }
  if (configPath.empty()) return Usage();
  std::string error;
  auto config = relaybroker::LoadBrokerConfig(configPath, error);
  if (!config) {
    std::fprintf(stderr, "corvane-relay-broker: %s\n", error.c_str());
    return 1;
  }
  if (!listen.empty()) {
    auto hp = platform::relay::ParseHostPort(listen + (listen.find(':') == std::string::npos ? ":0" : ""));
    if (hp) {
      config->host = hp->host;
      config->port = hp->port;
    } else if (listen.size() > 2 && listen.compare(listen.size() - 2, 2, ":0") == 0) {
      config->host = listen.substr(0, listen.size() - 2);
      config->port = 0;
    } else {
      return Usage();
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts
  // SIGPIPE stays blocked, so writing to a closed peer fails with an error instead of killing the
  // process, but it must leave this set or the signalfd would report it and end the loop.
  sigdelset(&signals, SIGPIPE);
  int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

  relaybroker::RelayBroker broker(*config);
  broker.SetEventSink(Print);
  if (!broker.Start(error)) {
    std::fprintf(stderr, "corvane-relay-broker: %s\n", error.c_str());
    return 1;
  }
  // The port is asked of the broker because the configured one may be 0.
  Print("ready " + config->host + ":" + std::to_string(broker.ControlPort()));

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(exitAfter);
  bool stdinOpen = true, running = true;
  std::string pendingInput;
  while (running) {
    int timeout = -1;
    // The wait is worked out again on each pass, so incoming commands cannot push the deadline
    // back; without --exit-after it stays -1 and poll waits indefinitely.
    if (exitAfter > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    // poll skips a negative descriptor, which is how closed input drops out.
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    int r = poll(fds, 2, timeout);
    if (r < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents) {
      char chunk[1024];
      ssize_t n = read(0, chunk, sizeof chunk);
      if (n <= 0) {
        // End of input does not stop the broker. Polling the closed descriptor again would return
        // at once each time and spin the loop.
        stdinOpen = false;
        continue;
      }
      pendingInput.append(chunk, static_cast<size_t>(n));
      size_t nl;
      // One read may bring several lines or part of one: "cut a\nre" runs the cut and keeps "re"
      // for the next read. After "stop" the remaining lines are not run.
      while (running && (nl = pendingInput.find('\n')) != std::string::npos) {
        running = RunCommand(broker, pendingInput.substr(0, nl));
        pendingInput.erase(0, nl + 1);
      }
    }
  }
  // Stop joins the broker's threads, so no event line can follow "stopped".
  broker.Stop();
  Print("stopped");
  close(signalFd);
  return 0;
}
