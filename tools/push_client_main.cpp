/*
 * Runs runPushClient in this process and exits with its result.
 */
#include "push/push_client.h"

int main(int argc, char** argv)
{
    return dravo::push::runPushClient(argc, argv);
}
