/*
 * sim_commctrl.h - test controls of the list view: its rows as a person
 * sees them, and what a person does to them (on the UI's own thread, like
 * the actions of sim_user.h; false when not possible: no such list, no
 * such row or column).  listId 0 is the UI's first list view.
 */
#ifndef KTX_SIM_COMMCTRL_H
#define KTX_SIM_COMMCTRL_H

#include <vector>

#include "sim_user.h"

namespace sim {

std::vector<ListRow> ListRows(HWND ui, int id = 0);

bool UserSelectRow(HWND ui, int row, int listId = 0);
bool UserDoubleClickRow(HWND ui, int row, int listId = 0);
bool UserClickColumn(HWND ui, int column, int listId = 0);

} // namespace sim

#endif /* KTX_SIM_COMMCTRL_H */
