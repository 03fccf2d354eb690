// The steps of trying a medium, in order: a look at how Windows reads the
// media, then each start (the first, the second, one not elevated, and the
// newer medium's), each judged as it ends. A step that fails leaves the
// later ones not tried. Each step's lines are printed as they go, unless
// quiet, and kept with its result.
#pragma once

#include "options.h"
#include "output.h"
#include "read_medium.h"

#include <string>
#include <vector>

// The folder that the judge's own files of a run go to: the run's output
// drive (JUDGE_OUTPUT_DRIVE) that try-medium.sh lays, or, for a judge
// started by hand, the temporary folder.
std::wstring WorkFolder();

// Tries media (the medium, then the newer one if any) with options, writing
// the judge's files to workFolder; answers a result for every step that the
// run has, those not tried included. Refuses (refuse.h) when the judge's own
// work fails.
std::vector<StepResult> TryMedia(const Options& options, const std::vector<Medium>& media,
                                 const std::wstring& workFolder);

// The judge's exit status for results: 0 when every step passed, 1 when one
// failed.
int ExitStatusOf(const std::vector<StepResult>& results);
