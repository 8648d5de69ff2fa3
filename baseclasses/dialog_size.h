#pragma once
#include <windows.h>

// The size in pixels of a dialog made from template `dialogId` of `module`,
// found without creating the dialog (which needs a display): the template's
// size in dialog units, converted with the base units of the template's font
// the way the dialog manager converts them. {0, 0} when there is no template.
SIZE DialogTemplateSize(HINSTANCE module, int dialogId);
