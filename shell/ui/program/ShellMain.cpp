// The program CorvaneShell.
#include "shell/ui/program/SkyfoldWxApp.h"

wxIMPLEMENT_APP(CSkyfoldWxApp);
