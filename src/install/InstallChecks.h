#pragma once
// Everything about a game that can be checked before the first change to it is checked then, so
// that a run that cannot succeed ends with nothing changed and the cause named.
#include "app/Installer.h"

// The game folder and its Data folder writable; the LOD and VID archives sound (header, count,
// records inside the file), and writable when a selected component adds to them; each selected
// package readable to its end, with no encrypted member; room on the disk for the largest selected
// component (its files unpacked, those at its top twice as they pass through the unpack folder,
// the LOD directories the undo journal keeps, a new video archive beside the old); the registry writable when a selected component writes values (a Wine server holding
// the prefix is no cause: values then go through Wine, or wait for it). Throws InstallError
// naming the cause; CurrentFile and CurrentStep name the check.
void CheckBeforeInstalling(Installer& ctx);
