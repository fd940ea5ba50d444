// The compiled-in pages of the node dialogs (pages/ of this folder), served
// as "corvane-res://shell/<file>".
#pragma once

#include <memory>

#include "platform/ui/HtmlBridge.h"

const platform::ui::EmbeddedResources& NodeDialogPages();

constexpr char kShellPageScheme[] = "corvane-res";
constexpr char kShellPageHost[] = "shell";

// The HTML resources of the dialogs by number: 103 the node page, 104 the
// shared-folder page; "" for others.
const char* NodeDialogPageFile(int htmlResource);
