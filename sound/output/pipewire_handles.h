// libpipewire's objects held by their owners (library_handle.h). The context, the core and the
// stream go under the thread loop's lock. The stream's going removes its listeners; the core's
// owner removes its own first.
#pragma once

#include "sound/output/library_handle.h"
#include "sound/output/pipewire_library.h"

namespace sound::output {

using PipeWireContextHandle =
    LibraryObject<PipeWireLibrary, pw_context, &PipeWireLibrary::ContextDestroy>;
using PipeWireCoreHandle =
    LibraryObject<PipeWireLibrary, pw_core, &PipeWireLibrary::CoreDisconnect>;
using PipeWireStreamHandle =
    LibraryObject<PipeWireLibrary, pw_stream, &PipeWireLibrary::StreamDestroy>;

}  // namespace sound::output
