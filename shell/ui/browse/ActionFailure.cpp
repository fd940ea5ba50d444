#include "shell/ui/browse/ActionFailure.h"

ActionFailureMessage ActionFailureMessageOf(int status) {
  switch (status) {
    case 0:  // no request answered: the node was not reached
    case -2:
    case 502:
    case 503:
    case 504:
      return {206, status};
    case 401:
      return {204, status};
    case 408:
      return {222, status};
    default:
      return {207, status};
  }
}
