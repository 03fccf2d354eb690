// try-medium: tries a medium under Wine as a new machine would see it, and
// says whether it behaves; try-medium --help tells how.
#include "try_run.h"

int main(int argc, char** argv, char** environment)
{
    return TryMedium(argc, argv, environment);
}
