#pragma once
// The crash-report bridge: the pages' crash client hands its breadcrumbs and envelopes to the
// native client as the service commands "crash.breadcrumb" and "crash.envelope".

#include "shell/service_call.hpp"

namespace lirn_lib::shell {

void crash_breadcrumb(ServiceCall call);
void crash_envelope(ServiceCall call);

}  // namespace lirn_lib::shell
