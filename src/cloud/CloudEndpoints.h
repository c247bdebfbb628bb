#pragma once

// Where the cloud clients of this folder reach their services. These are
// installation settings, read once at start and handed to each client; none
// of them is built into the program. URL paths and query keys are the
// clients' own.

#include <QString>

namespace velmora {

struct CloudEndpoints {
    // Scheme and host (and port) of the document database's REST interface,
    // without a trailing "/".
    QString documentsEndpoint;
    // The document database's project id.
    QString projectId;
    // Scheme, host and path prefix of the cloud functions; a function is
    // reached at this, a "/" unless it ends in one, and its name.
    QString functionsEndpoint;
    // Scheme and host of the product web site, without a trailing "/".
    QString webSite;
};

}  // namespace velmora
