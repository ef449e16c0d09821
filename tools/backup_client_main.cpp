// The backup test client: downloads the database of the local server again and again.
#include "ops/backup_client.h"

int main()
{
    return dravo::ops::backupClientMain();
}
