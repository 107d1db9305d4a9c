// Build settings of the application: the maker's addresses and texts, and
// the storage service's default base address.
#pragma once

#ifndef QUENNET_HOME_PAGE
#define QUENNET_HOME_PAGE "https://quennet.example.org/"
#endif
#ifndef QUENNET_PROJECT_PAGE
#define QUENNET_PROJECT_PAGE "https://quennet.example.org/project"
#endif
#ifndef QUENNET_CONTACT_EMAIL
#define QUENNET_CONTACT_EMAIL "quennet@example.org"
#endif
#ifndef QUENNET_MAKER_WEB
#define QUENNET_MAKER_WEB "quennet.example.org"
#endif
#ifndef QUENNET_NOTICE
#define QUENNET_NOTICE "Copyright (C) 2026 the Quennet authors"
#endif
#ifndef QUENNET_AUTHOR
#define QUENNET_AUTHOR "Author:"
#endif
#ifndef QUENNET_VERSION
#define QUENNET_VERSION "1.2.0"
#endif
// The top folder of quennet-share-server always has this id.
#define QUENNET_SAMPLE_RESID "CBF29CE484222325!733"
