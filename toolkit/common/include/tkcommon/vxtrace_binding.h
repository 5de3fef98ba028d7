// Binds the common library's trace lines and trace set-up to the trace library linked at load
// time (the toolkit library and its programs). Callers that load the trace library at run time
// bind their own functions through TkSetTraceSink and TkSetTraceControl.
#pragma once

namespace tk {

void TkBindTraceLibrary();

} // namespace tk
