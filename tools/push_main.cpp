/*
 * Enters runPushProcess directly; the process ends when that call returns.
 */
#include "app/push_program.h"

int main(int argc, char** argv)
{
    return dravo::app::runPushProcess(argc, argv);
}
