/*
 * Maps Deadline rows to the "deadlines" table. A deadline may point at a project, a campaign and
 * an artist, each through references() to that table's name, and it keeps separate completion and
 * cancellation timestamps.
 */
#include "models/calendar.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<Deadline>& table_of<Deadline>() {
    // The table is built once, on the first call, and the same object is shared by every later
    // call.
    static const Table<Deadline> t(
        "deadlines", "Deadline",
        {
            column<Deadline>("project_id", &Deadline::project_id).references("projects"),
            column<Deadline>("campaign_id", &Deadline::campaign_id).references("marketing_campaigns"),
            column<Deadline>("artist_id", &Deadline::artist_id).references("artists"),
            column<Deadline>("deadline_type", &Deadline::deadline_type),
            column<Deadline>("title", &Deadline::title, varchar(300)),
            column<Deadline>("due_date", &Deadline::due_date),
            column<Deadline>("completed_at", &Deadline::completed_at),
            column<Deadline>("cancelled_at", &Deadline::cancelled_at),
            column<Deadline>("notes", &Deadline::notes, TEXT),
        });
    return t;
}

}  // namespace corvalane::db
