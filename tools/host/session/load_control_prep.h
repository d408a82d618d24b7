// What run and attach do with load control before placing the loader: read
// the loader's loadcontrol.ini by the loader's own rule, reset its count
// unless told to keep it, and say beforehand when the loader will refuse.
#pragma once

#include "outcome/session_record.h"
#include "session/debug_session.h"

namespace korvhost {

// Fills rec's load-control state and render-server mode.
void PrepareLoadControl(const SessionOptions& options, SessionRecord* rec);

}  // namespace korvhost
