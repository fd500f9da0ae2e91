/*
 * Reads a TOML job text into a Job, checking types, ranges, units and the links between tables on
 * the way. Each table is wrapped in a reader that records the keys asked for, and its closing call
 * refuses the rest, so a misspelt key is an error rather than a silent default. Lengths, angles
 * and frequencies are converted to metres, radians and hertz as they are read, so units come
 * before whatever depends on them. The first problem throws, and parseJob turns it into a Status
 * that names the source, line and key.
 */
#include "job.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <set>
#include <sstream>

namespace hyb::cli {

namespace {

constexpr double kPi = 3.141592653589793;

// Thrown inside the reader only; parseJob turns it into a Status.
struct JobError {
  std::string message;
};

int lineOf(const toml::node& n) {
  return static_cast<int>(n.source().begin.line);
}

std::string at(const std::string& source, int line) {
  return line > 0 ? source + ":" + std::to_string(line) + ": " : source + ": ";
}

// One table of the job: typed getters that mark the keys they read, and finish(), which refuses
// every key that no getter asked for.
class Table {
public:
  Table(const toml::table& t, std::string key, const std::string& source)
      : table_(t), key_(std::move(key)), source_(source) {}

  const std::string& key() const { return key_; }
  int line() const { return lineOf(table_); }

  // The dotted name used in messages: key "file" in the table "body[2]" becomes "body[2].file",
  // while a key of the root table stays bare.
  std::string path(const std::string& k) const { return key_.empty() ? k : key_ + "." + k; }

  // Never returns, so callers can use a value straight after the check. Without an explicit line
  // it points at the key, or at the table when the key is absent. An empty k reports on the table
  // as a whole.
  [[noreturn]] void fail(const std::string& k, const std::string& what, int line = 0) const {
    if (line == 0) {
      const toml::node* n = table_.get(k);
      line = n ? lineOf(*n) : lineOf(table_);
    }
    throw JobError{at(source_, line) + (k.empty() ? key_ : path(k)) + ": " + what};
  }

  // The key is marked even when it is absent, which is harmless because finish() walks only the
  // keys that are present.
  const toml::node* get(const std::string& k) {
    used_.insert(k);
    return table_.get(k);
  }

  // Does not mark the key: one that is tested here but not read by a getter is still refused by
  // finish().
  bool has(const std::string& k) const { return table_.contains(k); }

  // The exact getters do not convert, so the string "3" and the boolean true are refused, while
  // the integer 3 is taken as 3.0. The line reported is that of n, which may be one element of a
  // longer array.
  double number(const std::string& k, const toml::node& n) const {
    if (auto v = n.value_exact<double>())
      return *v;
    if (auto v = n.value_exact<std::int64_t>())
      return static_cast<double>(*v);
    fail(k, "must be a number", lineOf(n));
  }

  // A finite number in [lo, hi] (bounds excluded when the open flags are set).
  double real(const std::string& k, double fallback, bool required, double lo, double hi,
              bool loOpen = false) {
    const toml::node* n = get(k);
    // The fallback skips the range check. Callers rely on this to mark an absent key with a value
    // the file cannot give, such as -1 for a conductivity that must be >= 0.
    if (!n) {
      if (required)
        fail(k, "is missing");
      return fallback;
    }
    const double v = number(k, *n);
    // TOML can write nan and inf as numbers. A nan would pass both comparisons, so finiteness is
    // tested by itself.
    if (!std::isfinite(v) || v < lo || v > hi || (loOpen && v == lo)) {
      std::ostringstream range;
      range << (loOpen ? "(" : "[") << lo << ", " << hi << "]";
      fail(k, "= " + formatValue(v) + " is out of range " + range.str());
    }
    return v;
  }

  // An empty string in the file is refused, so an empty result can only be the fallback of an
  // absent key.
  std::string text(const std::string& k, const std::string& fallback, bool required) {
    const toml::node* n = get(k);
    if (!n) {
      if (required)
        fail(k, "is missing");
      return fallback;
    }
    auto s = n->value_exact<std::string>();
    if (!s)
      fail(k, "must be a string");
    if (s->empty())
      fail(k, "must not be empty");
    return *s;
  }

  // The key is always required here; a caller with an optional vector asks has() first.
  std::vector<double> vector3(const std::string& k) {
    const toml::node* n = get(k);
    if (!n)
      fail(k, "is missing");
    const toml::array* a = n->as_array();
    if (!a || a->size() != 3)
      fail(k, "must be an array of three numbers [x, y, z]");
    std::vector<double> v;
    for (const toml::node& e : *a) {
      const double x = number(k, e);
      if (!std::isfinite(x))
        fail(k, "must hold finite numbers");
      v.push_back(x);
    }
    return v;
  }

  // A grid of values: a number, an array of numbers, or { start, stop, count } (count >= 1;
  // count 1 is start alone). Every value is multiplied by `scale` and must lie in [lo, hi].
  std::vector<double> grid(const std::string& k, bool required, double scale, double lo, double hi,
                           const std::vector<double>& fallback = {}) {
    const toml::node* n = get(k);
    if (!n) {
      if (required)
        fail(k, "is missing");
      // The fallback is returned as given, neither scaled nor range-checked, so it must already be
      // in the final unit.
      return fallback;
    }
    std::vector<double> v;
    if (const toml::table* t = n->as_table()) {
      // The inner table gets a reader of its own, so a stray key beside start, stop and count is
      // refused under its full path, such as "output[1].theta.step".
      Table r(*t, path(k), source_);
      const double start = r.real("start", 0, true, -1e300, 1e300);
      const double stop = r.real("stop", 0, true, -1e300, 1e300);
      const double count = r.real("count", 0, true, 1, 1e7);
      if (count != std::floor(count))
        r.fail("count", "must be a whole number");
      r.finish();
      const std::size_t c = static_cast<std::size_t>(count);
      // Both ends are included: start 0, stop 180, count 5 gives 0, 45, 90, 135, 180. A count of 1
      // is handled apart because it would divide by zero.
      for (std::size_t i = 0; i < c; ++i)
        v.push_back(c == 1 ? start : start + (stop - start) * static_cast<double>(i) / (c - 1.0));
    } else if (const toml::array* a = n->as_array()) {
      if (a->empty())
        fail(k, "must not be empty");
      for (const toml::node& e : *a)
        v.push_back(number(k, e));
    } else {
      v.push_back(number(k, *n));
    }
    // The range is tested before scaling, so lo and hi are in the unit of the file and the message
    // shows the number the user wrote. An angle of 90 is checked against 360 and then stored as
    // about 1.5708.
    for (double& x : v) {
      if (!std::isfinite(x) || x < lo || x > hi) {
        std::ostringstream range;
        range << "[" << lo << ", " << hi << "]";
        fail(k, "holds " + formatValue(x) + ", outside " + range.str());
      }
      x *= scale;
    }
    return v;
  }

  // Every element of an array of tables.
  std::vector<Table> tables(const std::string& k) {
    // An absent key gives an empty list; whether at least one table is needed is left to the
    // caller.
    std::vector<Table> out;
    const toml::node* n = get(k);
    if (!n)
      return out;
    const toml::array* a = n->as_array();
    if (!a || !a->is_array_of_tables())
      fail(k, "must be an array of tables ([[" + path(k) + "]])");
    // Tables are numbered from 1 in messages: the first [[body]] is "body[1]".
    std::size_t i = 0;
    for (const toml::node& e : *a)
      out.emplace_back(*e.as_table(), path(k) + "[" + std::to_string(++i) + "]", source_);
    return out;
  }

  Table table(const std::string& k) {
    static const toml::table empty;
    const toml::node* n = get(k);
    if (!n)
      return Table(empty, path(k), source_);
    const toml::table* t = n->as_table();
    if (!t)
      fail(k, "must be a table ([" + path(k) + "])");
    return Table(*t, path(k), source_);
  }

  // Must come after the last getter on this table, since a key not yet read looks unknown. It does
  // not descend: nested tables are finished by their own readers.
  void finish() const {
    for (auto&& [k, v] : table_) {
      const std::string name(k.str());
      if (!used_.count(name)) {
        // The line of the key itself is preferred, as the value may start elsewhere; the value's
        // line serves when the key has none.
        const int line = static_cast<int>(k.source().begin.line);
        throw JobError{at(source_, line ? line : lineOf(v)) + path(name) + ": unknown key"};
      }
    }
  }

private:
  // Held by reference, as is source_ below: the parsed root and the source name must outlive every
  // reader made from them.
  const toml::table& table_;
  std::string key_;
  const std::string& source_;
  // Copied along with the reader; a copy marks keys for itself alone.
  std::set<std::string> used_;
};

// Returns the metres in one unit, by which lengths are multiplied: "mm" gives 0.001. The names are
// case-sensitive.
double lengthUnit(Table& units) {
  static const std::map<std::string, double> metres = {
      {"m", 1},     {"dm", 0.1}, {"cm", 0.01},   {"mm", 1e-3},   {"um", 1e-6},
      {"nm", 1e-9}, {"km", 1e3}, {"in", 0.0254}, {"ft", 0.3048}, {"mil", 2.54e-5}};
  const std::string u = units.text("length", "m", false);
  const auto it = metres.find(u);
  if (it == metres.end())
    units.fail("length",
               "unknown length unit \"" + u + "\" (m, dm, cm, mm, um, nm, km, in, ft, mil)");
  return it->second;
}

double frequencyUnit(Table& f) {
  static const std::map<std::string, double> hertz = {
      {"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}, {"THz", 1e12}};
  const std::string u = f.text("unit", "Hz", false);
  const auto it = hertz.find(u);
  if (it == hertz.end())
    f.fail("unit", "unknown frequency unit \"" + u + "\" (Hz, kHz, MHz, GHz, THz)");
  return it->second;
}

// The `group` key: a physical group's name or its number.
void readGroup(Table& t, std::string& name, int& number) {
  const toml::node* n = t.get("group");
  if (!n)
    t.fail("group", "is missing (a physical group name or number)");
  if (auto s = n->value_exact<std::string>()) {
    if (s->empty())
      t.fail("group", "must not be empty");
    name = *s;
  } else if (auto i = n->value_exact<std::int64_t>()) {
    // The upper limit is the largest 32-bit signed integer, so the cast to int below cannot
    // overflow.
    if (*i < 0 || *i > 2147483647)
      t.fail("group", "must be a physical group number >= 0");
    number = static_cast<int>(*i);
  } else {
    t.fail("group", "must be a physical group name (string) or number (integer)");
  }
}

std::string describeGroup(const std::string& name, int number) {
  return name.empty() ? "physical group " + std::to_string(number)
                      : "physical group \"" + name + "\"";
}

// For a metal region only the group is read, so eps_r or a loss key there is refused by finish()
// as unknown.
Region readRegion(Table& r, bool metal) {
  Region g;
  g.key = r.key();
  g.line = r.line();
  g.metal = metal;
  readGroup(r, g.name, g.number);
  if (!metal) {
    g.epsilonR = r.real("eps_r", 1, true, 0, 1e12, true);
    // Both keys describe loss, so only one may be given. The test asks for presence, not value:
    // tan_delta = 0 beside a conductivity is refused too.
    if (r.has("tan_delta") && r.has("conductivity"))
      r.fail("conductivity", "give tan_delta or conductivity, not both");
    g.tanDelta = r.real("tan_delta", 0, false, 0, 1e12);
    // The fallback -1 lies outside the accepted range and so keeps "not given" apart from a given
    // 0.
    g.conductivity = r.real("conductivity", -1, false, 0, 1e20);
    // Covers an absent conductivity (-1) and a given 0 alike. With eps_r = 1, a tan_delta of 0.01
    // or a conductivity of 5 is enough contrast to pass.
    if (g.epsilonR == 1 && g.tanDelta == 0 && g.conductivity <= 0)
      r.fail("eps_r", "eps_r = 1 without loss is vacuum: such a region has no contrast");
  }
  r.finish();
  return g;
}

// The type is read first because it decides which other keys are read. A key that belongs to
// another type stays unmarked, so finish() refuses it: near_radius in a bistatic output is an
// error.
Output readOutput(Table& o, double lengthScale, double frequencyScale) {
  Output out;
  out.key = o.key();
  out.line = o.line();
  static const std::map<std::string, OutputKind> kinds = {
      {"bistatic", OutputKind::Bistatic},  {"monostatic", OutputKind::Monostatic},
      {"far_field", OutputKind::FarField}, {"near_field", OutputKind::NearField},
      {"solution", OutputKind::Solution},  {"condition", OutputKind::Condition},
      {"port", OutputKind::Port},          {"gain", OutputKind::Gain}};
  const std::string type = o.text("type", "", true);
  const auto it = kinds.find(type);
  if (it == kinds.end())
    o.fail("type",
           "unknown output type \"" + type +
               "\" (bistatic, monostatic, far_field, near_field, solution, condition, port, gain)");
  out.kind = it->second;
  out.file = o.text("file", "", true);
  const auto ends = [&](const std::string& ext) {
    // The strict comparison asks for at least one character before the extension, so a file called
    // just ".csv" is refused.
    return out.file.size() > ext.size() &&
           out.file.compare(out.file.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(".mat")) {
    out.mat = true;
  } else if (!ends(".csv")) {
    o.fail("file", "must end in .csv or .mat");
  }
  const double deg = kPi / 180;
  switch (out.kind) {
  case OutputKind::Bistatic:
  case OutputKind::FarField:
  case OutputKind::Monostatic:
  case OutputKind::Gain:
    out.theta = o.grid("theta", true, deg, -360, 360);
    out.phi = o.grid("phi", false, deg, -360, 360, {0});
    // Multiplied as doubles, so the product cannot wrap around before it is compared with the
    // limit.
    if (static_cast<double>(out.theta.size()) * static_cast<double>(out.phi.size()) > 1e7)
      o.fail("phi", "the theta x phi grid holds more than 1e7 directions");
    if (out.kind == OutputKind::Monostatic) {
      const std::string pol = o.text("polarisation", "theta", false);
      if (pol != "theta" && pol != "phi")
        o.fail("polarisation", "must be \"theta\" or \"phi\"");
      out.thetaPolarised = pol == "theta";
    }
    break;
  case OutputKind::NearField:
    out.nearRadius = o.real("near_radius", 4, false, 0, 1e6);
    if (const toml::node* n = o.get("incident")) {
      auto v = n->value_exact<bool>();
      if (!v)
        o.fail("incident", "must be true (the total field) or false (the scattered field)");
      out.incident = *v;
    }
    // The points come either as an explicit list or as the product of three axes. Both end up in
    // one flat array of x, y, z triples in metres.
    if (o.has("points")) {
      for (const char* k : {"x", "y", "z"})
        if (o.has(k))
          o.fail(k, "give points or the x, y, z grid, not both");
      const toml::node* n = o.get("points");
      const toml::array* a = n->as_array();
      if (!a || a->empty())
        o.fail("points", "must be a non-empty array of [x, y, z] points");
      for (const toml::node& e : *a) {
        const toml::array* p = e.as_array();
        if (!p || p->size() != 3)
          o.fail("points", "every point must be [x, y, z]", lineOf(e));
        for (const toml::node& c : *p) {
          const double x = o.number("points", c);
          // The line of the whole point is reported, which helps in a list that spans many lines.
          if (!std::isfinite(x))
            o.fail("points", "must hold finite numbers", lineOf(e));
          out.points.push_back(x * lengthScale);
        }
      }
    } else {
      const std::vector<double> x = o.grid("x", true, lengthScale, -1e300, 1e300);
      const std::vector<double> y = o.grid("y", true, lengthScale, -1e300, 1e300);
      const std::vector<double> z = o.grid("z", true, lengthScale, -1e300, 1e300);
      if (x.size() * y.size() * z.size() > 100000000)
        o.fail("x", "the grid holds more than 1e8 points");
      // x runs fastest and z slowest: x = {0, 1}, y = {0}, z = {5, 6} gives (0,0,5), (1,0,5),
      // (0,0,6), (1,0,6).
      for (double zk : z)
        for (double yj : y)
          for (double xi : x)
            out.points.insert(out.points.end(), {xi, yj, zk});
    }
    break;
  case OutputKind::Condition:
    // Either key alone brings in this branch, where both are required, so half of a complex grid
    // is reported as missing its partner. With neither, both vectors stay empty.
    if (o.has("real") || o.has("imag")) {
      out.frequencyRe = o.grid("real", true, frequencyScale, 0, 1e300);
      out.frequencyIm = o.grid("imag", true, frequencyScale, -1e300, 1e300);
      // The range given to grid() includes its lower bound, so zero has to be excluded here.
      for (double f : out.frequencyRe)
        if (f == 0)
          o.fail("real", "the real part of every frequency must be > 0");
    }
    break;
  case OutputKind::Port:
    out.referenceImpedance = o.real("reference_impedance", 50, false, 0, 1e12, true);
    break;
  case OutputKind::Solution:
    break;
  }
  o.finish();
  return out;
}

// method = "dense" | "compressed", and the compressed solve's tolerance, memory budget, solver
// ("gmres", "cocg" or "direct"), preconditioner ("block-jacobi", "hierarchical" or "auto") and
// the precision its matrix is stored in (compressed_precision, "double" or "single").
void readSolverMethod(Table& solver, Job& job) {
  const std::string method = solver.text("method", "dense", false);
  if (method != "dense" && method != "compressed")
    solver.fail("method", "must be \"dense\" or \"compressed\", not \"" + method + "\"");
  job.compressed = method == "compressed";
  // With the dense method these keys would have no effect, so their presence is an error instead
  // of being ignored.
  for (const char* key : {"tolerance", "memory_budget_gib", "compressed_solver", "preconditioner",
                          "compressed_precision"}) {
    if (!job.compressed && solver.has(key))
      solver.fail(key, "is read only with method = \"compressed\"");
  }
  if (!job.compressed)
    return;
  job.compressionTolerance = solver.real("tolerance", 1e-4, false, 0, 0.5, true);
  // Converts GiB to bytes: 2 becomes 2147483648. A written value must be above 0, so a stored 0
  // means that no budget was given.
  job.memoryBudget = 1073741824.0 * solver.real("memory_budget_gib", 0, false, 0, 1e9, true);
  // The default is the name of the value already in job, so an absent key passes through the same
  // lookup and leaves the setting as it was.
  const std::string kind = solver.text("compressed_solver", hmat::solverName(job.solver), false);
  if (!hmat::solverKindFromName(kind, job.solver))
    solver.fail("compressed_solver",
                std::string("must be ") + hmat::kSolverNames + ", not \"" + kind + "\"");
  if (solver.has("preconditioner")) {
    const std::string name = solver.text("preconditioner", "", true);
    if (!hmat::preconditionerKindFromName(name, job.preconditioner))
      solver.fail("preconditioner",
                  std::string("must be ") + hmat::kPreconditionerNames + ", not \"" + name + "\"");
    // Has to follow the solver lookup above, which puts the final kind into job.solver.
    if (job.solver == hmat::SolverKind::Direct)
      solver.fail("preconditioner", "does not apply to compressed_solver = \"direct\"");
  }
  const std::string precision =
      solver.text("compressed_precision", hmat::precisionName(job.precision), false);
  if (!hmat::precisionFromName(precision, job.precision))
    solver.fail("compressed_precision",
                std::string("must be ") + hmat::kPrecisionNames + ", not \"" + precision + "\"");
}

// Reads one [[port]]. The number of bodies bounds the body key, so the [[body]] tables must have
// been read before.
PortJob readPort(Table& t, double lengthScale, std::size_t bodies) {
  PortJob p;
  p.key = t.key();
  p.line = t.line();
  p.name = t.text("name", "", false);
  PortRequest& r = p.request;
  const double volts = t.real("voltage", 1, false, -1e300, 1e300);
  if (volts == 0)
    t.fail("voltage", "must not be zero");
  const double phase = t.real("phase", 0, false, -360, 360) * kPi / 180;
  r.voltage = std::polar(volts, phase);
  // One key of a pair is enough to choose the placement, so a port with point but no normal is
  // told that normal is missing rather than that it has no place.
  const bool plane = t.has("normal") || t.has("point");
  const bool segment = t.has("from") || t.has("to");
  const bool group = t.has("group");
  // The three flags add up as integers, so the sum is the number of placements given; it must be
  // exactly 1.
  if (plane + segment + group == 0)
    t.fail("", "give point and normal (a plane), from and to (a segment) or group (a physical "
               "group of lines or points) for the gap");
  if (plane + segment + group > 1)
    t.fail(group ? "group" : "from",
           "give one place for the gap: point and normal, from and to, or group");
  // Positions are scaled to metres with the length unit. The direction and normal vectors do not
  // go through here and keep the numbers of the file.
  const auto copy = [&](const std::string& k, double* to) {
    const std::vector<double> v = t.vector3(k);
    for (int a = 0; a < 3; ++a)
      to[a] = v[static_cast<std::size_t>(a)] * lengthScale;
  };
  if (t.has("direction")) {
    const std::vector<double> d = t.vector3("direction");
    if (d[0] == 0 && d[1] == 0 && d[2] == 0)
      t.fail("direction", "must not be zero");
    std::copy(d.begin(), d.end(), r.direction);
    r.hasDirection = true;
  }
  if (plane) {
    r.placement = PortPlacement::Plane;
    copy("point", r.point);
    const std::vector<double> n = t.vector3("normal");
    if (n[0] == 0 && n[1] == 0 && n[2] == 0)
      t.fail("normal", "must not be zero");
    std::copy(n.begin(), n.end(), r.normal);
  } else if (segment) {
    r.placement = PortPlacement::Segment;
    copy("from", r.point);
    copy("to", r.end);
    if (r.point[0] == r.end[0] && r.point[1] == r.end[1] && r.point[2] == r.end[2])
      t.fail("to", "the segment must not be a point");
  } else {
    r.placement = PortPlacement::Group;
    readGroup(t, p.groupName, p.groupNumber);
    // Bodies count from 1 in the file and from 0 in memory: body = 2 is stored as 1. The key is
    // read for a group placement only, so elsewhere finish() refuses it.
    const double b = t.real("body", 1, false, 1, static_cast<double>(bodies));
    if (b != std::floor(b))
      t.fail("body", "must be a whole number (the body's place among the [[body]] tables)");
    p.body = static_cast<std::size_t>(b) - 1;
    // Asked for here to explain the refusal; the getter further down would otherwise accept the
    // key for a group as well.
    if (t.has("radius"))
      t.fail("radius", "applies to a plane or a segment, not to a group");
  }
  // Only a plane may go without a direction, and hasDirection then stays false for the code that
  // uses the request.
  if (!r.hasDirection && r.placement != PortPlacement::Plane)
    t.fail("direction", "is missing: give the feed direction [x, y, z] of the gap");
  // A written radius must be above 0, so a stored 0 means that none was given.
  r.radius = t.real("radius", 0, false, 0, 1e300, true) * lengthScale;
  r.tolerance = t.real("tolerance", 1e-6, false, 0, 0.5, true);
  t.finish();
  return p;
}

// The order of the sections matters: units come before the ports and outputs that use lengths,
// bodies before ports, and sources and the frequency unit before the outputs checked against them.
void readJob(const toml::table& root, Job& job) {
  Table top(root, "", job.source);
  Table info = top.table("job");
  job.outputFolder = info.text("output_folder", ".", false);
  (void)info.text("title", "", false);
  info.finish();

  Table units = top.table("units");
  const double unit = lengthUnit(units);
  // The two factors multiply: length = "mm" with scale = 2 gives 0.002 metres per mesh unit.
  job.lengthScale = unit * units.real("scale", 1, false, 0, 1e300, true);
  units.finish();

  Table solver = top.table("solver");
  if (const toml::node* n = solver.get("exact_attenuation")) {
    auto v = n->value_exact<bool>();
    if (!v)
      solver.fail("exact_attenuation", "must be true or false");
    job.exactAttenuation = *v;
  }
  if (const toml::node* n = solver.get("accurate_fill")) {
    auto v = n->value_exact<bool>();
    if (!v)
      solver.fail("accurate_fill", "must be true or false");
    job.accurateFill = *v;
  }
  readSolverMethod(solver, job);
  solver.finish();

  Table mesh = top.table("mesh");
  const double order = mesh.real("order", 7, false, 1, 12);
  // The value is compared as a double, so 7 and 7.0 both pass and 7.5 does not; the cast below is
  // then exact.
  if (order != 1 && order != 3 && order != 6 && order != 7 && order != 12)
    mesh.fail("order", "must be one of 1, 3, 6, 7, 12 (points per triangle)");
  job.orderM = static_cast<int>(order);
  job.nearFactor = mesh.real("near_factor", 2, false, 0, 1e3);
  job.bodyRadius = mesh.real("body_radius", 16, false, 0, 1e6, true);
  mesh.finish();

  for (Table& b : top.tables("body")) {
    Body body;
    body.key = b.key();
    body.line = b.line();
    body.file = b.text("file", "", true);
    // Metal regions are stored ahead of dielectric ones, whatever their order in the file.
    for (Table& r : b.tables("metal"))
      body.regions.push_back(readRegion(r, true));
    for (Table& r : b.tables("dielectric"))
      body.regions.push_back(readRegion(r, false));
    if (body.regions.empty())
      b.fail("", "maps no physical group: add [[body.metal]] or [[body.dielectric]] tables");
    b.finish();
    job.bodies.push_back(std::move(body));
  }
  if (job.bodies.empty())
    top.fail("body", "is missing: a job needs at least one [[body]]", 1);

  for (Table& w : top.tables("plane_wave")) {
    PlaneWaveJob p;
    p.key = w.key();
    p.line = w.line();
    const std::vector<double> d = w.vector3("direction");
    const std::vector<double> e =
        w.has("polarisation") ? w.vector3("polarisation") : std::vector<double>();
    const double amplitude = w.real("amplitude", 1, false, -1e300, 1e300);
    // A null polarisation tells makePlaneWave that none was given. Its message has no file
    // position, so the source and line are put in front when it fails.
    const Status s =
        makePlaneWave(d.data(), e.empty() ? nullptr : e.data(), amplitude, w.key(), p.wave);
    if (!s)
      throw JobError{at(job.source, p.line) + s.message()};
    w.finish();
    job.planeWaves.push_back(p);
  }
  for (Table& t : top.tables("port"))
    job.ports.push_back(readPort(t, job.lengthScale, job.bodies.size()));

  Table freq = top.table("frequency");
  if (!top.has("frequency"))
    top.fail("frequency", "is missing: give [frequency] list or start, stop, count", 1);
  const double fscale = frequencyUnit(freq);
  if (freq.has("list") && (freq.has("start") || freq.has("stop") || freq.has("count")))
    freq.fail("list", "give list or start, stop, count, not both");
  if (freq.has("list")) {
    job.frequencies = freq.grid("list", true, fscale, 0, 1e300);
  } else {
    const double start = freq.real("start", 0, true, 0, 1e300, true);
    // stop falls back to start and count to 1, so start alone asks for a single frequency.
    const double stop = freq.real("stop", start, false, 0, 1e300, true);
    const double count = freq.real("count", 1, false, 1, 1e6);
    if (count != std::floor(count))
      freq.fail("count", "must be a whole number");
    const std::size_t c = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < c; ++i)
      job.frequencies.push_back(
          fscale * (c == 1 ? start : start + (stop - start) * static_cast<double>(i) / (c - 1.0)));
  }
  // Checked after scaling: a list may hold 0, which its range allows, and a huge number times the
  // unit can overflow to infinity. Writing the test as !(f > 0) would catch a nan too.
  for (double f : job.frequencies)
    if (!(f > 0) || !std::isfinite(f))
      freq.fail("list", "every frequency must be > 0");
  freq.finish();

  std::set<std::string> files;
  for (Table& o : top.tables("output")) {
    Output out = readOutput(o, job.lengthScale, fscale);
    // Names are compared as written, so two outputs with the same text would overwrite each other
    // and are refused.
    if (!files.insert(out.file).second)
      o.fail("file", "\"" + out.file + "\" is written by an earlier output too");
    const std::string kind = outputKindName(out.kind);
    if (out.kind == OutputKind::Bistatic && job.planeWaves.empty())
      o.fail("type", kind + " needs at least one [[plane_wave]]");
    // These kinds evaluate a field or current that some source must excite; a plane wave or a port
    // will do.
    const bool needsSource = out.kind == OutputKind::FarField ||
                             out.kind == OutputKind::NearField || out.kind == OutputKind::Solution;
    if (needsSource && job.planeWaves.empty() && job.ports.empty())
      o.fail("type", kind + " needs at least one [[plane_wave]] or [[port]]");
    if ((out.kind == OutputKind::Port || out.kind == OutputKind::Gain) && job.ports.empty())
      o.fail("type", kind + " needs at least one [[port]]");
    job.outputs.push_back(std::move(out));
  }
  if (job.outputs.empty())
    top.fail("output", "is missing: a job needs at least one [[output]]", 1);
  // Comes last, once all the top-level tables have been asked for, so a misspelt table name is
  // caught here.
  top.finish();
}

} // namespace

std::string Region::describe() const {
  return hyb::cli::describeGroup(name, number);
}

std::string PortJob::describeGroup() const {
  // The qualified name is needed: inside this class a bare describeGroup would find the member
  // itself, not the free function with two parameters.
  return hyb::cli::describeGroup(groupName, groupNumber);
}

// False only when all outputs are of the condition kind, or when there are none.
bool Job::needsSolution() const {
  for (const Output& o : outputs)
    if (o.kind != OutputKind::Condition)
      return true;
  return false;
}

// The names match the keys of the type table in readOutput, so messages use the words of the job
// file; a new kind needs an entry in both.
const char* outputKindName(OutputKind kind) {
  switch (kind) {
  case OutputKind::Bistatic:
    return "bistatic";
  case OutputKind::Monostatic:
    return "monostatic";
  case OutputKind::FarField:
    return "far_field";
  case OutputKind::NearField:
    return "near_field";
  case OutputKind::Solution:
    return "solution";
  case OutputKind::Condition:
    return "condition";
  case OutputKind::Port:
    return "port";
  case OutputKind::Gain:
    return "gain";
  }
  return "?";
}

// The job is reset first, so nothing from an earlier parse survives. After an error it may be
// partly filled and should not be used.
Status parseJob(std::string_view text, const std::string& source, Job& job) {
  job = Job();
  job.source = source;
  try {
    // The root lives until readJob returns, as the readers refer into it, and job.source is set
    // beforehand for the same reason.
    toml::table root = toml::parse(text, source);
    readJob(root, job);
  } catch (const toml::parse_error& e) {
    return Status::error(at(source, static_cast<int>(e.source().begin.line)) +
                         std::string(e.description()));
  } catch (const JobError& e) {
    return Status::error(e.message);
  } catch (const std::exception& e) {
    return Status::error(source + ": " + e.what());
  }
  return Status::ok();
}

} // namespace hyb::cli
