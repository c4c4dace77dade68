// The application template file that `wendaro init` writes when it is not
// given one: a documented sample with one application of each type.
#pragma once

namespace cli {

extern const char kTemplateSample[];

}  // namespace cli
