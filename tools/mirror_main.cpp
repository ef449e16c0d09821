// The database mirror: keeps the primary database file in step with a remote snapshot.
#include "ops/mirror.h"

int main(int argc, char** argv)
{
    return dravo::ops::mirrorMain(argc, argv);
}
