// The program Corvane.
#include "agent/app/program/CCVAgentWxApp.h"

wxIMPLEMENT_APP(CCVAgentWxApp);
