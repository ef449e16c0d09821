// The app tests' program is also the label worker of the servers they start: started with the
// worker flag, it runs the program's own entry, as the server's executable does.

#include "app/life_cycle.h"
#include "label/generator/worker_pool.h"

#include <gtest/gtest.h>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc == 2 && std::string_view(argv[1]) == dravo::label::kWorkerFlag)
        return dravo::app::main(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
