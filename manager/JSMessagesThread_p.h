// Internal to the bridge's script queue; tests reach it too.
#ifndef JSMESSAGESTHREAD_P_H
#define JSMESSAGESTHREAD_P_H

#include <QString>

#include <functional>

// Called on the queue's thread with each script just before it goes to the
// page. Tests hold the queue back there, as a page that is busy does, while
// the bridge goes on; an empty hook (the default) holds nothing.
using ScriptQueueHook = std::function<void(const QString& script)>;
void setScriptQueueHook(ScriptQueueHook hook);

#endif
