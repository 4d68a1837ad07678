// The windows the main dialog and the command line open: Find WLANs (find_wlans.h), Manage
// Profiles (manage_profiles.h) and Options (options_dlg.h). Each is an object whose
// constructor runs its dialog modally and which is deleted right after.
#pragma once

#include "find_wlans.h"
#include "options_dlg.h"
