/*
 * Routes the toolkit's trace output and trace settings to the vxtrace library by filling a sink
 * and a control table with its functions and installing both.
 */
#include "tkcommon/vxtrace_binding.h"

#include "tkcommon/tk_trace.h"
#include "vxtrace/vxtrace.h"

namespace tk {

void TkBindTraceLibrary() {
    TraceSink sink;
    sink.write = [](int kind, const char* text) { traceBuffer(kind, text, 0); };
    sink.isActive = [](int kind) { return traceIsActive(kind) != 0; };
    TkSetTraceSink(sink);
    TraceControl control;
    control.setMode = traceSetMode;
    control.setLogfile = traceSetLogfileA;
    control.setLogfileNet = traceSetLogfileNetA;
    control.setModule = traceSetModuleA;
    TkSetTraceControl(control);
}

} // namespace tk
