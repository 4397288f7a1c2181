#include "geodesy/geo_to_utm.h"

#include "geodesy/utm_series.h"

namespace velkor {

// The series is split at the latitude (geodesy/utm_series.h) so that rows of
// one latitude can share its first half; a single point is simply both halves.
UtmPoint GeoToUtm(double longitude, double latitude, std::int32_t zone) {
  const UtmLatitudeTerms terms = UtmLatitudeTermsAt(latitude);
  UtmPoint p;
  UtmSeries(terms, UtmLongitudeOffset(longitude, zone), p.easting, p.northing);
  p.zone = zone;
  return p;
}

}  // namespace velkor
