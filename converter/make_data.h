// terravox-make-data's run: from the command line's request to the two
// database files written, or to nothing written and the reason.
#pragma once

#include "database/base/result.h"
#include "make_data_request.h"

// Converts and writes both databases, or neither: a failure leaves every
// output file as it was. What the run says goes to `report` as it goes.
Status MakeData(const MakeDataRequest& request, MakeDataReport* report);

// The source of a run without --ranges: IPFire's location database for
// --from location; otherwise Tor's files where they are installed, else the
// location database where libloc's is. Fails, naming both and their
// packages, when neither is there.
Status ChooseDefaultSource(SourceFiles* given);
inline constexpr char kGeoLite2Locations[] = "GeoLite2-Country-Locations-en.csv";
