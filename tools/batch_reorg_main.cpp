// The batch reorganisation: sweeps unreferenced designs and blobs of a stopped installation.
#include "ops/batch_reorg.h"

int main(int argc, char** argv)
{
    return dravo::ops::batchReorgMain(argc, argv);
}
