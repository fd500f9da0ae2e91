// Checks the job reader of hybmom: a full job reads into the values it states (units, grids,
// ranges), and every malformed job (a table of faults, and a sweep that removes each line and puts
// values of every wrong type and range in each key) is refused with a message naming the file,
// the line and the key. Fails on a wrong conversion, a crash or an error without its place.
#include "job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hyb::cli::Job;
using hyb::cli::OutputKind;

// Expected angles are written from this constant, so the reader's degrees to radians conversion is
// compared with a value formed in the test.
const double kPi = 3.141592653589793;

// Both tests below read this text. Its first line follows the opening bracket directly, so element
// i of the sweep's split text is line i + 1 in an error message. Keep one key on each line, with a
// space either side of the equals sign: the sweep finds its keys by that pattern and passes over
// any line without it.
const char* kFullJob = R"(# a job with every kind of key
[job]
title = "all keys"
output_folder = "results"

[units]
length = "mm"
scale = 2

[solver]
exact_attenuation = true

[mesh]
order = 6
near_factor = 1.5
body_radius = 12

[[body]]
file = "a.msh"
[[body.metal]]
group = "skin"
[[body.dielectric]]
group = 7
eps_r = 3
tan_delta = 0.1

[[body]]
file = "b.msh"
[[body.dielectric]]
group = "tissue"
eps_r = 50
conductivity = 0.5

[[plane_wave]]
direction = [0, 0, 2]
polarisation = [3, 0, 0]
amplitude = 2.5

[[plane_wave]]
direction = [1, 0, 0]

[[port]]
name = "feed"
point = [0, 0, 1]
normal = [0, 0, 1]
radius = 5
voltage = 2
phase = 90

[[port]]
group = "gap"
body = 2
direction = [1, 0, 0]
tolerance = 1e-4

[[port]]
from = [0, 0, 0]
to = [1, 0, 0]
direction = [0, 1, 0]

[frequency]
unit = "GHz"
start = 1
stop = 2
count = 3

[[output]]
type = "bistatic"
file = "rcs.csv"
theta = { start = 0, stop = 180, count = 5 }
phi = [0, 90]

[[output]]
type = "monostatic"
file = "mono.mat"
theta = [10, 20]
polarisation = "phi"

[[output]]
type = "near_field"
file = "near.csv"
x = { start = -1, stop = 1, count = 2 }
y = 0
z = [5, 6]
near_radius = 3

[[output]]
type = "condition"
file = "rc.csv"
real = { start = 1, stop = 2, count = 2 }
imag = { start = 0, stop = 0.5, count = 3 }

[[output]]
type = "solution"
file = "x.mat"

[[output]]
type = "port"
file = "port.csv"
reference_impedance = 75

[[output]]
type = "gain"
file = "gain.mat"
theta = [0, 90]
)";

// Values the reader stores as given are compared exactly; those that pass through a unit or angle
// conversion mostly use EXPECT_DOUBLE_EQ or EXPECT_NEAR. The size checks are ASSERTs because the
// lines after them index into the vectors and would read past the end if an entry were lost.
TEST(JobReader, FullJobReadsIntoItsValues) {
  Job job;
  const hyb::Status s = hyb::cli::parseJob(kFullJob, "job.toml", job);
  ASSERT_TRUE(s) << s.message();
  // The unit and the scale multiply: 1e-3 m for mm times 2 gives 2e-3 m for each mesh unit.
  EXPECT_DOUBLE_EQ(job.lengthScale, 2e-3);
  EXPECT_EQ(job.orderM, 6);
  EXPECT_TRUE(job.exactAttenuation);
  EXPECT_EQ(job.nearFactor, 1.5);
  // This stays 12, as near_factor stays 1.5: the length scale is not applied to it, unlike the
  // port radius further down.
  EXPECT_EQ(job.bodyRadius, 12);
  EXPECT_EQ(job.outputFolder, "results");
  ASSERT_EQ(job.bodies.size(), 2u);
  ASSERT_EQ(job.bodies[0].regions.size(), 2u);
  EXPECT_TRUE(job.bodies[0].regions[0].metal);
  // A group may be given as a string or as a whole number. The string lands in name and the
  // integer in number, as the 7 of the next region shows.
  EXPECT_EQ(job.bodies[0].regions[0].name, "skin");
  EXPECT_EQ(job.bodies[0].regions[1].number, 7);
  EXPECT_EQ(job.bodies[0].regions[1].tanDelta, 0.1);
  EXPECT_EQ(job.bodies[1].regions[0].conductivity, 0.5);
  ASSERT_EQ(job.planeWaves.size(), 2u);
  // Without a polarisation: the theta unit vector of the direction, -z for a wave along x.
  EXPECT_NEAR(job.planeWaves[1].wave.polarisation[2], -1, 1e-15);
  EXPECT_EQ(job.planeWaves[0].wave.direction[2], 1); // normalised
  // The polarisation [3, 0, 0] is reduced to unit length like the direction, and its length of 3
  // does not enter the amplitude, which stays the 2.5 stated in the job.
  EXPECT_EQ(job.planeWaves[0].wave.polarisation[0], 1);
  EXPECT_EQ(job.planeWaves[0].wave.amplitude, 2.5);
  // The range includes both ends: a count of 3 from 1 to 2 gives steps of 0.5, and the GHz unit
  // turns them into 1e9, 1.5e9 and 2e9 Hz.
  EXPECT_EQ(job.frequencies, (std::vector<double>{1e9, 1.5e9, 2e9}));
  ASSERT_EQ(job.ports.size(), 3u);
  const hyb::PortRequest& plane = job.ports[0].request;
  EXPECT_EQ(job.ports[0].name, "feed");
  EXPECT_EQ(plane.placement, hyb::PortPlacement::Plane);
  EXPECT_DOUBLE_EQ(plane.point[2], 2e-3); // mesh units of 2 mm
  EXPECT_DOUBLE_EQ(plane.radius, 10e-3);
  EXPECT_FALSE(plane.hasDirection); // a plane's feed runs along its normal
  // Voltage and phase combine into one complex number, 2 (cos 90 + i sin 90). The cosine of a
  // rounded pi / 2 need not be exactly zero, hence a tolerance on the real part.
  EXPECT_NEAR(plane.voltage.real(), 0, 1e-15);
  EXPECT_DOUBLE_EQ(plane.voltage.imag(), 2); // 2 V at 90 degrees
  EXPECT_EQ(job.ports[1].request.placement, hyb::PortPlacement::Group);
  EXPECT_EQ(job.ports[1].groupName, "gap");
  // Bodies are counted from 1 in the job text and from 0 in the job, so body = 2 is stored as 1.
  EXPECT_EQ(job.ports[1].body, 1u);
  EXPECT_EQ(job.ports[1].request.tolerance, 1e-4);
  EXPECT_EQ(job.ports[1].request.voltage, std::complex<double>(1, 0)); // the default
  EXPECT_EQ(job.ports[2].request.placement, hyb::PortPlacement::Segment);
  // The end point [1, 0, 0] is in mesh units like the other port coordinates, so its x becomes
  // 2e-3 m.
  EXPECT_DOUBLE_EQ(job.ports[2].request.end[0], 2e-3);
  EXPECT_EQ(job.excitationCount(), 3u); // two plane waves and the ports together
  ASSERT_EQ(job.outputs.size(), 7u);
  EXPECT_EQ(job.outputs[5].referenceImpedance, 75);
  EXPECT_EQ(job.outputs[6].kind, OutputKind::Gain);
  const auto& rcs = job.outputs[0];
  EXPECT_EQ(rcs.kind, OutputKind::Bistatic);
  ASSERT_EQ(rcs.theta.size(), 5u);
  // Five angles from 0 to 180 degrees lie 45 degrees apart, so the second is 45 degrees, stored in
  // radians. The explicit list given for phi is converted in the same way.
  EXPECT_DOUBLE_EQ(rcs.theta[1], 45 * kPi / 180);
  EXPECT_DOUBLE_EQ(rcs.phi[1], kPi / 2);
  EXPECT_FALSE(job.outputs[1].thetaPolarised);
  // The .mat ending of the output's file name selects this format; the job has no separate key for
  // it.
  EXPECT_TRUE(job.outputs[1].mat);
  // This output gives no phi, which is not a fault: the reader fills in the single angle 0. A
  // missing theta is refused, as the table of faults below checks.
  EXPECT_EQ(job.outputs[1].phi, (std::vector<double>{0}));
  // Near field: x fastest, then y, then z, in metres.
  const auto& near = job.outputs[2];
  // The grid has 2 x 1 x 2 = 4 points, stored flat with three coordinates each, 12 numbers in all.
  // Index 3 is the x of the second point (1 unit, 2e-3 m), and index 8 is the z of the third,
  // where z has moved on to 6 units, 12e-3 m.
  ASSERT_EQ(near.points.size(), 12u);
  EXPECT_DOUBLE_EQ(near.points[0], -2e-3);
  EXPECT_DOUBLE_EQ(near.points[3], 2e-3);
  EXPECT_DOUBLE_EQ(near.points[8], 12e-3);
  // Not scaled to metres, although the points of the same output are.
  EXPECT_EQ(near.nearRadius, 3);
  // The job's frequency unit applies to the condition grid as well, so 1 and 2 are read as 1e9 and
  // 2e9 Hz.
  EXPECT_EQ(job.outputs[3].frequencyRe, (std::vector<double>{1e9, 2e9}));
  EXPECT_EQ(job.outputs[3].frequencyIm.size(), 3u);
}

// One row of the fault table: a job text with one fault, and the place and words the refusal must
// carry.
struct BadJob {
  const char* what;
  std::string text;
  std::string message; // expected in the error, after "job.toml:<line>: "
  // Counted from 1 in text, so a change to the lines that minimal() writes shifts the number
  // expected in the rows built on it.
  int line;
};

std::string minimal(const std::string& extra = "", const std::string& body = "group = 1") {
  return "[[body]]\nfile = \"m.msh\"\n[[body.metal]]\n" + body +
         "\n[[plane_wave]]\ndirection = [0, 0, 1]\npolarisation = [1, 0, 0]\n"
         "[frequency]\nlist = [1e8]\n[[output]]\ntype = \"solution\"\nfile = \"x.mat\"\n" +
         extra;
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BadJob. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadJob& c, std::ostream* os) {
  *os << c.what;
}

// Carries no state of its own; it ties the test body below to the rows of the table, each of which
// runs as a separate test.
class JobErrors : public ::testing::TestWithParam<BadJob> {};

TEST_P(JobErrors, NamesTheLineAndTheKey) {
  const BadJob& c = GetParam();
  Job job;
  const hyb::Status s = hyb::cli::parseJob(c.text, "job.toml", job);
  ASSERT_FALSE(s) << c.what;
  const std::string prefix = "job.toml:" + std::to_string(c.line) + ": ";
  EXPECT_EQ(s.message().rfind(prefix, 0), 0u) << c.what << ": " << s.message();
  EXPECT_NE(s.message().find(c.message), std::string::npos) << c.what << ": " << s.message();
}

INSTANTIATE_TEST_SUITE_P(
    Table, JobErrors,
    ::testing::Values(
        BadJob{"syntax", minimal("[units\n"), "", 13},
        BadJob{"unknown key", minimal("[units]\nlenght = \"mm\"\n"), "units.lenght: unknown key",
               14},
        BadJob{"unknown unit", minimal("[units]\nlength = \"furlong\"\n"), "unknown length unit",
               14},
        BadJob{"zero scale", minimal("[units]\nscale = 0\n"), "units.scale", 14},
        BadJob{"group of wrong type", minimal("", "group = 1.5"), "body[1].metal[1].group", 4},
        BadJob{"vacuum region",
               "[[body]]\nfile = \"m.msh\"\n[[body.dielectric]]\ngroup = 1\neps_r = 1\n",
               "no contrast", 5},
        BadJob{"both losses",
               "[[body]]\nfile = \"m.msh\"\n[[body.dielectric]]\ngroup = 1\neps_r = 2\n"
               "tan_delta = 0.1\nconductivity = 1\n",
               "not both", 7},
        BadJob{"no regions", "[[body]]\nfile = \"m.msh\"\n", "body[1]: maps no physical group", 1},
        BadJob{"no body", "[frequency]\nlist = [1]\n", "body: is missing", 1},
        BadJob{"polarisation along the direction",
               minimal("[[plane_wave]]\ndirection = [1, 0, 0]\npolarisation = [1, 1, 0]\n"),
               "orthogonal", 13},
        BadJob{"port key", minimal("[[port]]\npoint = [0, 0, 0]\nnormal = [1, 0, 0]\nedge = 3\n"),
               "port[1].edge: unknown key", 16},
        BadJob{"port without a place", minimal("[[port]]\nvoltage = 2\n"),
               "port[1]: give point and normal", 13},
        BadJob{"port with two places",
               minimal("[[port]]\ngroup = \"feed\"\nfrom = [0, 0, 0]\nto = [1, 0, 0]\n"),
               "give one place", 14},
        BadJob{"segment port without a direction",
               minimal("[[port]]\nfrom = [0, 0, 0]\nto = [0, 0, 1]\n"),
               "port[1].direction: is missing", 13},
        BadJob{"port at zero volts",
               minimal("[[port]]\nvoltage = 0\npoint = [0, 0, 0]\nnormal = [1, 0, 0]\n"),
               "port[1].voltage: must not be zero", 14},
        BadJob{"port on a body that is not there",
               minimal("[[port]]\ngroup = 2\nbody = 2\ndirection = [0, 0, 1]\n"), "port[1].body",
               15},
        BadJob{"port with a zero normal",
               minimal("[[port]]\npoint = [0, 0, 0]\nnormal = [0, 0, 0]\n"),
               "port[1].normal: must not be zero", 15},
        BadJob{"port output without a port",
               minimal("[[output]]\ntype = \"port\"\nfile = \"p.csv\"\n"),
               "needs at least one [[port]]", 14},
        BadJob{"list and range",
               "[[body]]\nfile = \"m.msh\"\n[[body.metal]]\ngroup = 1\n"
               "[frequency]\nlist = [1]\nstart = 1\n",
               "not both", 6},
        BadJob{"negative frequency",
               "[[body]]\nfile = \"m.msh\"\n[[body.metal]]\ngroup = 1\n"
               "[frequency]\nlist = [1, -2]\n",
               "frequency.list", 6},
        BadJob{"unknown output", minimal("[[output]]\ntype = \"rcs\"\nfile = \"a.csv\"\n"),
               "unknown output type", 14},
        BadJob{"output extension", minimal("[[output]]\ntype = \"solution\"\nfile = \"a.txt\"\n"),
               "must end in .csv or .mat", 15},
        BadJob{"two outputs, one file",
               minimal("[[output]]\ntype = \"solution\"\nfile = \"x.mat\"\n"),
               "written by an earlier output", 15},
        BadJob{"theta missing", minimal("[[output]]\ntype = \"bistatic\"\nfile = \"a.csv\"\n"),
               "output[2].theta: is missing", 13},
        BadJob{"grid count",
               minimal("[[output]]\ntype = \"far_field\"\nfile = \"a.csv\"\n"
                       "theta = { start = 0, stop = 1, count = 2.5 }\n"),
               "count: must be a whole number", 16},
        BadJob{"too many directions",
               minimal("[[output]]\ntype = \"bistatic\"\nfile = \"a.csv\"\n"
                       "theta = { start = 0, stop = 180, count = 10000 }\n"
                       "phi = { start = 0, stop = 360, count = 10000 }\n"),
               "more than 1e7 directions", 17},
        BadJob{"points and grid",
               minimal("[[output]]\ntype = \"near_field\"\nfile = \"a.csv\"\n"
                       "points = [[0, 0, 1]]\nx = 1\n"),
               "not both", 17},
        BadJob{"solution without a wave",
               "[[body]]\nfile = \"m.msh\"\n[[body.metal]]\ngroup = 1\n[frequency]\nlist = [1]\n"
               "[[output]]\ntype = \"solution\"\nfile = \"x.mat\"\n",
               "needs at least one [[plane_wave]]", 8}));

// Every "key = value" line of the full job, removed and given values of every other type and
// out-of-range numbers: no crash, and every refusal names the job file and a line.
TEST(JobReader, SweepOfEveryKey) {
  std::vector<std::string> lines;
  std::istringstream in(kFullJob);
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  const std::vector<std::string> values = {"\"text\"",  "true", "[]",  "[[1]]",
                                           "{ a = 1 }", "-1",   "0",   "1e308",
                                           "nan",       "inf",  "2.5", "1979-05-27"};
  int cases = 0, refused = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The first match ends the key, so a line such as theta = { start = 0, ... } is swept as theta
    // and its inner keys are replaced together with the whole value.
    const std::size_t eq = lines[i].find(" = ");
    // The npos test must come first: blank lines are stopped by it before their first character is
    // looked at.
    if (eq == std::string::npos || lines[i][0] == '#')
      continue;
    const std::string key = lines[i].substr(0, eq);
    // The empty variant removes the key but leaves a blank line, so the lines after it keep their
    // numbers. With the values above, each key is tried 13 times.
    std::vector<std::string> variants = {""};
    for (const std::string& v : values)
      variants.push_back(key + " = " + v);
    for (const std::string& variant : variants) {
      std::string text;
      // The whole text is rebuilt for each variant with only line i changed, so faults never add
      // up from one case to the next.
      for (std::size_t j = 0; j < lines.size(); ++j)
        text += (j == i ? variant : lines[j]) + "\n";
      Job job;
      const hyb::Status s = hyb::cli::parseJob(text, "job.toml", job);
      ++cases;
      // Acceptance is not a failure here, since some variants are valid for their key, such as a
      // text for title or true for exact_attenuation. Only refusals are checked further.
      if (s)
        continue;
      ++refused;
      EXPECT_EQ(s.message().rfind("job.toml:", 0), 0u) << s.message();
      // The prefix job.toml: takes up indices 0 to 8, so index 9 is where the line number must
      // begin. The cast is needed because isdigit is undefined for negative char values.
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(s.message()[9]))) << s.message();
      // A value of the wrong kind is refused at its own line.
      const bool wrongKind = variant.find("\"text\"") != std::string::npos ||
                             variant.find("true") != std::string::npos;
      // Other refusals need only name some line, because the fault may show elsewhere, as when a
      // removed key is reported at its table's header.
      if (wrongKind) {
        EXPECT_NE(s.message().find("job.toml:" + std::to_string(i + 1) + ":"), std::string::npos)
            << variant << " -> " << s.message();
      }
    }
  }
  // These two bounds guard the sweep itself: if the key pattern stopped matching, or the reader
  // accepted nearly everything, the loop would otherwise pass with little or nothing checked.
  EXPECT_GT(cases, 400);
  EXPECT_GT(refused, cases / 2);
}

} // namespace
