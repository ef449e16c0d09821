// The pull tool: fills a local database from a hosted instance through its import scripts.
#include "ops/pull_tool.h"

int main(int argc, char** argv)
{
    return dravo::ops::pullMain(argc, argv);
}
