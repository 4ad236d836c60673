// scene: renders a small demo image (shaded spheres over a checkered floor
// under a gradient sky, 640x480) and writes it the way a renderer split over
// four jobs would: four partial .RAW files with overlapping scanline ranges,
// each starting with the header of the whole image. The picture is the same
// on every run.
//
//   scene DIR    writes DIR/scene-part1.raw .. DIR/scene-part4.raw
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Scanline runs of the four jobs; each overlaps the next by ten lines.
struct Part {
  int first, last;  // inclusive
};
constexpr Part kParts[] = {{0, 129}, {120, 249}, {240, 369}, {360, 479}};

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

const Sphere kSpheres[] = {
    {{-1.7, 0.85, 0.9}, 0.85, {0.85, 0.18, 0.15}, 0.15},
    {{0.25, 0.6, -0.4}, 0.6, {0.95, 0.75, 0.2}, 0.25},
    {{1.9, 1.05, 1.4}, 1.05, {0.2, 0.35, 0.85}, 0.2},
    {{-0.55, 0.3, -1.6}, 0.3, {0.9, 0.9, 0.92}, 0.6},
};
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

Hit intersect(Vec origin, Vec dir) {
  Hit hit;
  for (const Sphere& s : kSpheres) {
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

Vec trace(Vec origin, Vec dir, int depth) {
  const Hit hit = intersect(origin, dir);
  if (!hit.found) return sky(dir);
  const Vec nudged = hit.point + hit.normal * 1e-4;
  const bool lit = dot(hit.normal, kLight) > 0 && !intersect(nudged, kLight).found;
  const double diffuse = lit ? dot(hit.normal, kLight) : 0.0;
  const Vec reflected = dir - hit.normal * (2 * dot(dir, hit.normal));
  const double highlight = lit ? std::pow(std::max(0.0, dot(reflected, kLight)), 40) : 0.0;
  Vec color = hit.color * (kAmbient + (1 - kAmbient) * diffuse) + Vec{1, 1, 1} * (0.6 * highlight);
  if (depth < 2 && hit.mirror > 0)
    color = color * (1 - hit.mirror) + trace(nudged, reflected, depth + 1) * hit.mirror;
  // Distant floor fades into the haze of the horizon.
  const double haze = std::clamp((hit.t - 6.0) / 40.0, 0.0, 1.0);
  return color * (1 - haze) + sky({0, 0, 1}) * haze;
}

std::uint8_t to_byte(double v) {
  const double gamma = std::pow(std::clamp(v, 0.0, 1.0), 1 / 2.2);
  return static_cast<std::uint8_t>(std::lround(gamma * 255));
}

// The image as three planes per scanline, in .RAW record order.
std::vector<std::uint8_t> render() {
  const Vec eye{0.2, 1.5, -6.0};
  const Vec forward = unit(Vec{0.1, 0.7, 0.5} - eye);
  const Vec right = unit(cross(Vec{0, 1, 0}, forward));
  const Vec up = cross(forward, right);
  const double scale = std::tan(25.0 * 3.14159265358979 / 180.0);
  const double aspect = static_cast<double>(kWidth) / kHeight;

  std::vector<std::uint8_t> planes(static_cast<std::size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // 2x2 samples per pixel keep the edges smooth.
      Vec sum;
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          const double u = ((x + 0.25 + 0.5 * sx) / kWidth * 2 - 1) * aspect * scale;
          const double v = (1 - (y + 0.25 + 0.5 * sy) / kHeight * 2) * scale;
          sum = sum + trace(eye, unit(forward + right * u + up * v), 0);
        }
      const Vec c = sum * 0.25;
      const std::size_t row = static_cast<std::size_t>(y) * kWidth * 3;
      const auto at = static_cast<std::size_t>(x);
      planes[row + at] = to_byte(c.x);
      planes[row + kWidth + at] = to_byte(c.y);
      planes[row + 2 * kWidth + at] = to_byte(c.z);
    }
  return planes;
}

void put16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

bool write_part(const std::string& name, const std::vector<std::uint8_t>& planes, Part part) {
  std::vector<std::uint8_t> bytes;
  put16(bytes, kWidth);
  put16(bytes, kHeight);
  const std::size_t plane_bytes = static_cast<std::size_t>(kWidth) * 3;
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
              kWidth, kHeight);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: scene DIR  (writes DIR/scene-part1.raw .. scene-part4.raw)\n");
    return 2;
  }
  const std::vector<std::uint8_t> planes = render();
  int n = 0;
  for (const Part& part : kParts) {
    const std::string name = std::string(argv[1]) + "/scene-part" + std::to_string(++n) + ".raw";
    if (!write_part(name, planes, part)) return 1;
  }
  return 0;
}
