// Stopping what an attachment does in the engine from another thread.
#pragma once

namespace kit::fb {

class Database;
class Error;

// Stops what `db` is doing in the engine right now (called from another thread than the one
// waiting in the engine): that call fails with an error for which isCancelled() holds, and the
// attachment stays usable. False when nothing was running: the engine then has nothing to stop
// and keeps nothing for a later call, so a caller that must stop a run asks again until it ends.
bool cancelOperation(Database& db);

// The error of a call that cancelOperation stopped.
bool isCancelled(const Error& e);

} // namespace kit::fb
