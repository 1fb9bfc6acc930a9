// The library's one class, "ScaleEffect", a subclass of lumatone's
// "MPImageFilter".
#pragma once

#include "hostbind/plugin.h"
#include "hostbind/records.h"
#include "lumascale/scale_job.h"

namespace lumascale {

extern hostbind::ClassRecord gScaleClass;

}  // namespace lumascale
