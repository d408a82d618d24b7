#include "launcher/record_check.h"

#include "launcher/launcher.h"

namespace korv {

RecordCheck CheckRecord(const GameRecord& game, ProcessFacts& facts) {
    RecordCheck check;
    for (const std::string& name : game.checkmodule) {
        if (name == kVersionCheckedModule && !facts.VersionMatches()) {
            check.failed = RecordCheck::Failed::kVersion;
            check.subject = name;
            return check;
        }
        if (!facts.ModuleLoaded(name)) {
            check.failed = RecordCheck::Failed::kModule;
            check.subject = name;
            return check;
        }
    }
    if (!game.tit.empty() && !facts.WindowTitled(game.tit)) {
        check.failed = RecordCheck::Failed::kWindow;
        check.subject = game.tit;
    }
    return check;
}

}  // namespace korv
