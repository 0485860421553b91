#pragma once
// The page areas, in the order the application adds their routes. A new area is one line here
// and a routes file that defines register_<area>_routes(Router&).
#include "web/http.hpp"

#define CORVALANE_PAGE_AREAS(AREA)                                     \
    AREA(frame)     /* health, offline shell, static files */          \
    AREA(auth)      /* setup, login, logout */                         \
    AREA(dashboard) /* dashboard and "more" */                         \
    AREA(catalog)   /* artists, projects, rights, assets */            \
    AREA(media)     /* media preview */                                \
    AREA(lan)       /* LAN settings and pairing */                     \
    AREA(settings)  /* settings of this browser and the application */ \
    AREA(backup)    /* backups, restore and the JSON exports */        \
    AREA(releases)  /* releases and their readiness checklist */       \
    AREA(calendar)  /* deadlines and the calendar file */              \
    AREA(analytics) /* imported numbers and their sums */              \
    AREA(search)    /* global search and saved searches */             \
    AREA(scanner)   /* scanner roots, scans and findings */            \
    AREA(marketing) /* campaigns, content assets and drafts */         \
    AREA(delivery)  /* delivery presets and packages */

namespace corvalane::web::routes {

#define CORVALANE_DECLARE_AREA(name) void register_##name##_routes(Router& router);
CORVALANE_PAGE_AREAS(CORVALANE_DECLARE_AREA)
#undef CORVALANE_DECLARE_AREA

// Registers every area's routes in order.
inline void register_page_areas(Router& router) {
#define CORVALANE_REGISTER_AREA(name) register_##name##_routes(router);
    CORVALANE_PAGE_AREAS(CORVALANE_REGISTER_AREA)
#undef CORVALANE_REGISTER_AREA
}

}  // namespace corvalane::web::routes
