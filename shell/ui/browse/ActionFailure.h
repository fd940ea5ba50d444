// What the user is told when an action of a batch failed, by the status of
// its failed request: the node off-line (206) only when the node could not
// be reached; otherwise the cause itself.
#pragma once

struct ActionFailureMessage {
  int stringId;  // 206, 204 (authentication), 222 (time-out) or 207 "Error: %d"
  int status;    // the number for 207
};

ActionFailureMessage ActionFailureMessageOf(int status);
