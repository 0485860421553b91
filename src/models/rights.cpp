/*
 * Defines the table descriptors for contributors, rights shares and clearances. All three are
 * keyed to a project through a project_id column that references projects. A rights share can also
 * point at a contributor, which links the two tables. Each descriptor is a static Table built once
 * on first call and returned by reference.
 */
#include "models/rights.hpp"

namespace corvalane::db {

using namespace corvalane::models;

template <>
const Table<Contributor>& table_of<Contributor>() {
    static const Table<Contributor> t(
        "contributors", "Contributor",
        {
            column<Contributor>("project_id", &Contributor::project_id).references("projects"),
            column<Contributor>("name", &Contributor::name, varchar(200)),
            column<Contributor>("role", &Contributor::role),
            column<Contributor>("email", &Contributor::email, varchar(320)),
            column<Contributor>("pro_affiliation", &Contributor::pro_affiliation, varchar(100)),
            column<Contributor>("ipi_number", &Contributor::ipi_number, varchar(32)),
            column<Contributor>("approved", &Contributor::approved),
            column<Contributor>("notes", &Contributor::notes, TEXT),
        });
    return t;
}

template <>
const Table<RightsShare>& table_of<RightsShare>() {
    // percentage goes through decimal_column with precision 6 and scale 3: six digits, three of
    // them after the point. The largest storable value is therefore 999.999, and a share such as
    // 33.333 keeps all three decimals.
    static const Table<RightsShare> t(
        "rights_shares", "RightsShare",
        {
            column<RightsShare>("project_id", &RightsShare::project_id).references("projects"),
            column<RightsShare>("contributor_id", &RightsShare::contributor_id).references("contributors"),
            column<RightsShare>("holder_name", &RightsShare::holder_name, varchar(200)),
            column<RightsShare>("share_type", &RightsShare::share_type),
            decimal_column<RightsShare>("percentage", &RightsShare::percentage, 6, 3),
            column<RightsShare>("confirmed", &RightsShare::confirmed),
            column<RightsShare>("notes", &RightsShare::notes, TEXT),
        });
    return t;
}

template <>
const Table<Clearance>& table_of<Clearance>() {
    // resolved_at is a plain timestamp column; nothing in this descriptor ties it to status, so
    // the code that writes clearances must keep the two consistent.
    static const Table<Clearance> t(
        "clearances", "Clearance",
        {
            column<Clearance>("project_id", &Clearance::project_id).references("projects"),
            column<Clearance>("clearance_type", &Clearance::clearance_type),
            column<Clearance>("description", &Clearance::description, TEXT),
            column<Clearance>("status", &Clearance::status),
            column<Clearance>("rights_holder_contact", &Clearance::rights_holder_contact, varchar(300)),
            column<Clearance>("resolved_at", &Clearance::resolved_at),
            column<Clearance>("notes", &Clearance::notes, TEXT),
        });
    return t;
}

}  // namespace corvalane::db
