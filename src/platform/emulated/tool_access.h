// The emulated machine as the tool-support library (tools/support) reaches
// it: managing machine folders (settings, creation, completion, removal, the
// dry-run copy, restart), the mapping between Windows and host paths, the
// known systems, the machine's code page, the registry store with its .reg
// import and export, the stand-in INF installer's wait and its section rule,
// and the restart queue. Tools include this header only, never the backend's
// other headers, so that what a tool relies on of the machine is named in
// one place.
#pragma once

#include "platform/emulated/files/code_page.h"
#include "platform/emulated/files/path_mapping.h"
#include "platform/emulated/machine/machine.h"
#include "platform/emulated/machine/restart_queue.h"
#include "platform/emulated/programs/inf_installer.h"
#include "platform/emulated/registry/registry_file.h"
#include "platform/emulated/registry/registry_store.h"
