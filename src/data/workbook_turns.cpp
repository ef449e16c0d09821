/*
 * Returns a finished turn's weight and holds the process's one `WorkbookTurns`.
 */
#include "data/workbook_turns.h"

namespace dravo::data {

WorkbookTurn::~WorkbookTurn()
{
    turns_.giveBack(weight_);
}

WorkbookTurns& workbookTurns()
{
    static WorkbookTurns turns;
    return turns;
}

} // namespace dravo::data
