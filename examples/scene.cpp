// scene: renders a small demo image (shaded spheres over a checkered floor
// under a gradient sky, 640x480) and writes it the way a renderer split over
// several jobs would: partial .RAW files with overlapping scanline ranges,
// each starting with the header of the whole image. The picture is the same
// on every run.
//
//   scene DIR
//       the demo: DIR/scene-part1.raw .. DIR/scene-part4.raw
//   scene -f K [-s WIDTHxHEIGHT] [-p PARTS] DIR
//       frame K of an animation (the camera circles the spheres, the small
//       white one bounces) as DIR/frameKKKK.part1.raw .. partPARTS.raw, the
//       frame number in four digits; 640x480 in 4 parts unless told.
//       Frame 0 at 640x480 is the demo picture.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
constexpr int kDefaultParts = 4;
constexpr int kMaxSide = 4096;  // a demo, rendered in memory
constexpr int kMaxFrame = 9999;
constexpr double kPi = 3.14159265358979;

// Scanline run of one job; inclusive.
struct Part {
  int first, last;
};

// The jobs share the height evenly; each run reaches a little into the next
// one (10 lines at 480), as jobs that render a margin for filtering would.
std::vector<Part> split(int height, int parts) {
  const int overlap = std::max(2, height / 48);
  std::vector<Part> runs;
  for (int i = 0; i < parts; ++i) {
    const int first = i * height / parts;
    const int end = (i + 1) * height / parts;
    runs.push_back({first, i + 1 == parts ? height - 1 : std::min(height - 1, end - 1 + overlap)});
  }
  return runs;
}

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec unit(Vec a) { return a * (1.0 / std::sqrt(dot(a, a))); }

struct Sphere {
  Vec centre;
  double radius;
  Vec color;
  double mirror;  // share of the reflected light
};

constexpr int kSphereCount = 4;
using Spheres = std::array<Sphere, kSphereCount>;
const Spheres kSpheres = {{
    {{-1.7, 0.85, 0.9}, 0.85, {0.85, 0.18, 0.15}, 0.15},
    {{0.25, 0.6, -0.4}, 0.6, {0.95, 0.75, 0.2}, 0.25},
    {{1.9, 1.05, 1.4}, 1.05, {0.2, 0.35, 0.85}, 0.2},
    {{-0.55, 0.3, -1.6}, 0.3, {0.9, 0.9, 0.92}, 0.6},
}};
const Vec kEye{0.2, 1.5, -6.0};
const Vec kTarget{0.1, 0.7, 0.5};
const Vec kLight = unit({-0.55, 1.0, -0.7});
constexpr double kAmbient = 0.18;

struct Hit {
  double t = 1e30;
  Vec point, normal, color;
  double mirror = 0;
  bool found = false;
};

bool hit_sphere(const Sphere& s, Vec origin, Vec dir, double& t) {
  const Vec oc = origin - s.centre;
  const double b = dot(oc, dir);
  const double c = dot(oc, oc) - s.radius * s.radius;
  const double disc = b * b - c;
  if (disc < 0) return false;
  const double root = std::sqrt(disc);
  t = -b - root;
  if (t < 1e-6) t = -b + root;
  return t >= 1e-6;
}

Hit intersect(const Spheres& spheres, Vec origin, Vec dir) {
  Hit hit;
  for (const Sphere& s : spheres) {
    double t = 0;
    if (hit_sphere(s, origin, dir, t) && t < hit.t) {
      hit.t = t;
      hit.point = origin + dir * t;
      hit.normal = unit(hit.point - s.centre);
      hit.color = s.color;
      hit.mirror = s.mirror;
      hit.found = true;
    }
  }
  // The floor is the plane y = 0, in squares of one unit.
  if (dir.y < -1e-9) {
    const double t = -origin.y / dir.y;
    if (t > 1e-6 && t < hit.t) {
      hit.t = t;
      hit.point = origin + dir * t;
      hit.normal = {0, 1, 0};
      const bool dark = (static_cast<long>(std::floor(hit.point.x)) +
                         static_cast<long>(std::floor(hit.point.z))) %
                            2 !=
                        0;
      hit.color = dark ? Vec{0.18, 0.2, 0.26} : Vec{0.92, 0.9, 0.84};
      hit.mirror = 0.08;
      hit.found = true;
    }
  }
  return hit;
}

Vec sky(Vec dir) {
  const double up = std::clamp(dir.y, 0.0, 1.0);
  const Vec horizon{0.85, 0.9, 0.97}, zenith{0.12, 0.32, 0.72};
  return horizon * (1 - up) + zenith * up;
}

Vec trace(const Spheres& spheres, Vec origin, Vec dir, int depth) {
  const Hit hit = intersect(spheres, origin, dir);
  if (!hit.found) return sky(dir);
  const Vec nudged = hit.point + hit.normal * 1e-4;
  const bool lit = dot(hit.normal, kLight) > 0 && !intersect(spheres, nudged, kLight).found;
  const double diffuse = lit ? dot(hit.normal, kLight) : 0.0;
  const Vec reflected = dir - hit.normal * (2 * dot(dir, hit.normal));
  const double highlight = lit ? std::pow(std::max(0.0, dot(reflected, kLight)), 40) : 0.0;
  Vec color = hit.color * (kAmbient + (1 - kAmbient) * diffuse) + Vec{1, 1, 1} * (0.6 * highlight);
  if (depth < 2 && hit.mirror > 0)
    color = color * (1 - hit.mirror) + trace(spheres, nudged, reflected, depth + 1) * hit.mirror;
  // Distant floor fades into the haze of the horizon.
  const double haze = std::clamp((hit.t - 6.0) / 40.0, 0.0, 1.0);
  return color * (1 - haze) + sky({0, 0, 1}) * haze;
}

std::uint8_t to_byte(double v) {
  const double gamma = std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.2);
  return static_cast<std::uint8_t>(std::lround(gamma * 255));
}

// Frame `frame` of the animation: the eye circles the vertical axis by 6
// degrees a frame and the small white sphere bounces every 12 frames. Both
// movements are exactly zero at frame 0, which is therefore the demo picture.
struct Shot {
  Spheres spheres;
  Vec eye;
};
Shot shot(int frame) {
  Shot s{kSpheres, kEye};
  const double turn = frame * 6.0 * kPi / 180.0;
  const double c = std::cos(turn), sn = std::sin(turn);
  s.eye = {kEye.x * c + kEye.z * sn, kEye.y, kEye.z * c - kEye.x * sn};
  Sphere& ball = s.spheres[kSphereCount - 1];
  ball.centre.y += 0.9 * std::fabs(std::sin(frame * kPi / 12.0));
  return s;
}

// The image as three planes per scanline, in .RAW record order.
std::vector<std::uint8_t> render(int width, int height, int frame) {
  const Shot s = shot(frame);
  const Vec eye = s.eye;
  const Vec forward = unit(kTarget - eye);
  const Vec right = unit(cross(Vec{0, 1, 0}, forward));
  const Vec up = cross(forward, right);
  const double scale = std::tan(25.0 * kPi / 180.0);
  const double aspect = static_cast<double>(width) / height;

  std::vector<std::uint8_t> planes(static_cast<std::size_t>(width) *
                                   static_cast<std::size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // 2x2 samples per pixel keep the edges smooth.
      Vec sum;
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          const double u = ((x + 0.25 + 0.5 * sx) / width * 2 - 1) * aspect * scale;
          const double v = (1 - (y + 0.25 + 0.5 * sy) / height * 2) * scale;
          sum = sum + trace(s.spheres, eye, unit(forward + right * u + up * v), 0);
        }
      const Vec c = sum * 0.25;
      const auto w = static_cast<std::size_t>(width);
      const std::size_t row = static_cast<std::size_t>(y) * w * 3;
      const auto at = static_cast<std::size_t>(x);
      planes[row + at] = to_byte(c.x);
      planes[row + w + at] = to_byte(c.y);
      planes[row + 2 * w + at] = to_byte(c.z);
    }
  return planes;
}

void put16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

bool write_part(const std::string& name, const std::vector<std::uint8_t>& planes, int width,
                int height, Part part) {
  std::vector<std::uint8_t> bytes;
  put16(bytes, width);
  put16(bytes, height);
  const std::size_t plane_bytes = static_cast<std::size_t>(width) * 3;
  for (int y = part.first; y <= part.last; ++y) {
    put16(bytes, y);
    const auto begin =
        planes.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * plane_bytes);
    bytes.insert(bytes.end(), begin, begin + static_cast<std::ptrdiff_t>(plane_bytes));
  }
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "scene: cannot create %s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "scene: error writing %s\n", name.c_str());
    return false;
  }
  std::printf("scene: %s holds scanlines %d-%d of %dx%d\n", name.c_str(), part.first, part.last,
              width, height);
  return true;
}

void usage() {
  std::fprintf(stderr,
               "Usage: scene DIR  (writes DIR/scene-part1.raw .. scene-part4.raw)\n"
               "       scene -f K [-s WIDTHxHEIGHT] [-p PARTS] DIR\n"
               "         (writes frame K of the animation, 0..%d, as DIR/frameKKKK.partN.raw;\n"
               "          sides 1..%d, default 640x480; 1..32 parts, at most the height; "
               "default 4)\n",
               kMaxFrame, kMaxSide);
}

// A whole decimal number from lo to hi, or -1.
int number(const char* text, int lo, int hi) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi || *text == '+' ||
      *text == '-' || *text == ' ')
    return -1;
  return static_cast<int>(v);
}

struct Job {
  std::string dir;
  int frame = -1;  // -1: the demo
  int width = kDefaultWidth, height = kDefaultHeight, parts = kDefaultParts;
};

bool parse(int argc, char** argv, Job& job) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takes_value = arg == "-f" || arg == "-s" || arg == "-p";
    if (takes_value && i + 1 >= argc) return false;
    if (arg == "-f") {
      if ((job.frame = number(argv[++i], 0, kMaxFrame)) < 0) return false;
    } else if (arg == "-p") {
      if ((job.parts = number(argv[++i], 1, 32)) < 0) return false;
    } else if (arg == "-s") {
      const std::string size = argv[++i];
      const std::size_t x = size.find('x');
      if (x == std::string::npos) return false;
      job.width = number(size.substr(0, x).c_str(), 1, kMaxSide);
      job.height = number(size.substr(x + 1).c_str(), 1, kMaxSide);
      if (job.width < 0 || job.height < 0) return false;
    } else if (job.dir.empty() && !arg.empty() && arg[0] != '-') {
      job.dir = arg;
    } else {
      return false;
    }
  }
  // Size and parts belong to frames; the demo stays as it always was.
  const bool shaped =
      job.width != kDefaultWidth || job.height != kDefaultHeight || job.parts != kDefaultParts;
  return !job.dir.empty() && job.parts <= job.height && (job.frame >= 0 || !shaped);
}

}  // namespace

int main(int argc, char** argv) {
  Job job;
  if (!parse(argc, argv, job)) {
    usage();
    return 2;
  }
  const std::vector<std::uint8_t> planes = render(job.width, job.height, std::max(job.frame, 0));
  std::string stem = job.dir + "/scene-part";
  if (job.frame >= 0) {
    char frame_name[16];
    std::snprintf(frame_name, sizeof frame_name, "frame%04d", job.frame);
    stem = job.dir + "/" + frame_name + ".part";
  }
  int n = 0;
  for (const Part& part : split(job.height, job.parts)) {
    const std::string name = stem + std::to_string(++n) + ".raw";
    if (!write_part(name, planes, job.width, job.height, part)) return 1;
  }
  return 0;
}
