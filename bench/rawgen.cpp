// Inputs and scoring for the benchmark, all streamed one scanline at a time
// so that even a 4096x16384 input costs a few kilobytes:
//
//   rawgen render W H OUT.raw [OUT.ppm]   synthetic render: sky and floor
//                                         gradients, shaded spheres, grain
//   rawgen noise W H OUT.raw [OUT.ppm]    every byte uniform random: the most
//                                         colors and the longest GIF
//   rawgen gradient W H OUT.raw [OUT.ppm] smooth photo-like ramps in integer
//                                         arithmetic: long runs of near colors
//                                         through many cells
//   rawgen fromppm IN.ppm OUT.raw          a binary PPM (P6, maxval 255) as .RAW
//   rawgen psnr ORIGINAL.ppm OTHER.ppm     PSNR in dB over all three channels
//
// The render is defined in coordinates relative to the image size, so every
// rung of the size ladder shows the same picture.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "rawgen: %s\n", message.c_str());
  std::exit(1);
}

std::FILE* open_or_die(const char* name, const char* mode) {
  std::FILE* f = std::fopen(name, mode);
  if (f == nullptr) die(std::string("cannot open ") + name);
  return f;
}

void write_or_die(const void* data, std::size_t size, std::FILE* f) {
  if (std::fwrite(data, 1, size, f) != size) die("write failed");
}

void close_or_die(std::FILE* f) {
  if (std::fclose(f) != 0) die("close failed");
}

void put_le16(std::uint32_t value, std::FILE* f) {
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                 static_cast<std::uint8_t>((value >> 8) & 0xFF)};
  write_or_die(bytes, 2, f);
}

// Writes .RAW records from interleaved RGB rows.
class RawWriter {
 public:
  RawWriter(const char* name, std::uint32_t width, std::uint32_t height)
      : file_(open_or_die(name, "wb")), width_(width), record_(3 * std::size_t{width} + 2) {
    put_le16(width, file_);
    put_le16(height, file_);
  }
  void row(std::uint32_t y, const std::uint8_t* rgb) {
    record_[0] = static_cast<std::uint8_t>(y & 0xFF);
    record_[1] = static_cast<std::uint8_t>((y >> 8) & 0xFF);
    for (std::size_t x = 0; x < width_; ++x) {
      record_[2 + x] = rgb[3 * x];
      record_[2 + width_ + x] = rgb[3 * x + 1];
      record_[2 + 2 * width_ + x] = rgb[3 * x + 2];
    }
    write_or_die(record_.data(), record_.size(), file_);
  }
  void close() { close_or_die(file_); }

 private:
  std::FILE* file_;
  std::size_t width_;
  std::vector<std::uint8_t> record_;
};

// Reads a P6 header; leaves the stream at the first pixel byte.
void read_ppm_header(std::FILE* f, std::uint32_t& width, std::uint32_t& height) {
  auto next_number = [f]() {
    int c = std::fgetc(f);
    for (;;) {
      if (c == '#') {
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        c = std::fgetc(f);
      } else {
        break;
      }
    }
    long value = 0;
    if (c < '0' || c > '9') die("bad PPM header");
    while (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      c = std::fgetc(f);
    }
    return value;  // the single whitespace after the number is consumed
  };
  const int magic0 = std::fgetc(f);
  const int magic1 = std::fgetc(f);
  if (magic0 != 'P' || magic1 != '6') die("not a binary PPM (P6)");
  const long w = next_number(), h = next_number(), maxval = next_number();
  if (w < 1 || w > 65535 || h < 1 || h > 65535 || maxval != 255) die("unsupported PPM size");
  width = static_cast<std::uint32_t>(w);
  height = static_cast<std::uint32_t>(h);
}

void read_or_die(std::uint8_t* data, std::size_t size, std::FILE* f) {
  if (std::fread(data, 1, size, f) != size) die("PPM ends early");
}

// The synthetic scene. Colors are linear-ish floats in 0..255.
struct Sphere {
  double cx, cy, r;  // centre and radius, in units of the image height
  double red, green, blue;
};

constexpr Sphere kSpheres[] = {
    {0.28, 0.62, 0.20, 220, 60, 40},   {0.62, 0.55, 0.16, 40, 150, 230},
    {0.85, 0.74, 0.11, 240, 200, 50},  {0.47, 0.84, 0.09, 90, 210, 110},
    {0.12, 0.86, 0.07, 200, 120, 220}, {0.74, 0.30, 0.06, 250, 250, 245},
};

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A fixed sequence, so every run writes the same bytes.
struct Grain {
  std::uint64_t state;
  int next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<int>(state % 13) - 6;  // -6..6
  }
};

// One scanline of the scene as interleaved RGB. Rows depend on nothing but
// their number, so they can be rendered in any order and on any thread.
void render_row(std::uint32_t width, std::uint32_t height, std::uint32_t y, std::uint8_t* rgb) {
  const double aspect = static_cast<double>(width) / height;
  const double horizon = 0.45;
  // Light from the upper left, towards the viewer.
  const double lx = -0.5, ly = -0.6, lz = 0.62;
  Grain grain{0x9E3779B97F4A7C15ull ^ (std::uint64_t{y} * 0x100000001B3ull) ^ 0xABCDEFull};
  for (int k = 0; k < 8; ++k) grain.next();
  const double v = (y + 0.5) / height;
  for (std::uint32_t x = 0; x < width; ++x) {
    const double u = (x + 0.5) / width * aspect;
    double red, green, blue;
    if (v < horizon) {
      // Sky: deep blue overhead to a warm haze at the horizon, with a sun glow.
      const double t = v / horizon;
      const double glow =
          std::exp(-((u - 0.8 * aspect) * (u - 0.8 * aspect) + (v - 0.3) * (v - 0.3)) * 18);
      red = 30 + 200 * t * t + 90 * glow;
      green = 60 + 120 * t + 70 * glow;
      blue = 170 + 50 * t - 40 * glow;
    } else {
      // Floor: a smooth two-tone gradient that darkens towards the viewer.
      const double t = (v - horizon) / (1 - horizon);
      const double wave = 0.5 + 0.5 * std::sin(u * 9 + t * 4);
      red = 150 - 80 * t + 30 * wave;
      green = 120 - 60 * t + 20 * wave;
      blue = 90 - 50 * t + 10 * wave;
    }
    // Spheres, the nearest (lowest on screen) drawn last.
    for (const Sphere& s : kSpheres) {
      const double dx = (u - s.cx * aspect) / s.r, dy = (v - s.cy) / s.r;
      const double d2 = dx * dx + dy * dy;
      if (d2 < 1) {
        const double dz = std::sqrt(1 - d2);
        const double lambert = std::max(0.0, dx * lx + dy * ly + dz * lz);
        const double half = std::max(0.0, dx * lx * 0.5 + dy * ly * 0.5 + dz * (lz + 1) * 0.5);
        const double specular = std::pow(half, 40) * 230;
        const double shade = 0.18 + 0.82 * lambert;
        red = s.red * shade + specular;
        green = s.green * shade + specular;
        blue = s.blue * shade + specular;
      }
    }
    const std::size_t i = 3 * std::size_t{x};
    rgb[i] = to_byte(red + grain.next());
    rgb[i + 1] = to_byte(green + grain.next());
    rgb[i + 2] = to_byte(blue + grain.next());
  }
}

// Random bytes, from a sequence of the row's own, so rows are independent too.
void noise_row(std::uint32_t width, std::uint32_t, std::uint32_t y, std::uint8_t* rgb) {
  std::uint64_t state = 0x2545F4914F6CDD1Dull ^ (std::uint64_t{y} * 0x9E3779B97F4A7C15ull);
  for (std::size_t k = 0; k < 3 * std::size_t{width}; ++k) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    rgb[k] = static_cast<std::uint8_t>(state >> 56);
  }
}

// Red across, green down, blue a slow diagonal swell; integers only, so the
// bytes are the same on every machine.
void gradient_row(std::uint32_t width, std::uint32_t height, std::uint32_t y, std::uint8_t* rgb) {
  const std::uint64_t w = std::max<std::uint32_t>(width - 1, 1);
  const std::uint64_t h = std::max<std::uint32_t>(height - 1, 1);
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint64_t red = 255 * std::uint64_t{x} / w;
    const std::uint64_t green = 255 * std::uint64_t{y} / h;
    // A triangle wave over x + y, two periods across the diagonal.
    const std::uint64_t t = (std::uint64_t{x} * h + std::uint64_t{y} * w) * 4 * 255 / (2 * w * h);
    const std::uint64_t phase = t % 510;
    const std::uint64_t blue = phase < 255 ? phase : 510 - phase;
    const std::size_t i = 3 * std::size_t{x};
    rgb[i] = static_cast<std::uint8_t>(red);
    rgb[i + 1] = static_cast<std::uint8_t>((green * 3 + red) / 4);
    rgb[i + 2] = static_cast<std::uint8_t>(blue);
  }
}

using RowFunction = void (*)(std::uint32_t width, std::uint32_t height, std::uint32_t y,
                             std::uint8_t* rgb);

// Renders batches of rows on several threads while the batch before is
// written, in order: the largest image takes minutes on one core, and the
// bytes are the same.
void generate(RowFunction row_function, std::uint32_t width, std::uint32_t height,
              const char* raw_name, const char* ppm_name) {
  RawWriter raw(raw_name, width, height);
  std::FILE* ppm = nullptr;
  if (ppm_name != nullptr) {
    ppm = open_or_die(ppm_name, "wb");
    std::fprintf(ppm, "P6\n%u %u\n255\n", width, height);
  }
  const std::uint32_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  const std::uint32_t batch = 8 * threads;
  const std::size_t row_bytes = 3 * std::size_t{width};
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(batch * row_bytes),
                                          std::vector<std::uint8_t>(batch * row_bytes)};
  auto write_batch = [&](std::uint32_t first, const std::vector<std::uint8_t>& rows) {
    for (std::uint32_t y = first; y < std::min(first + batch, height); ++y) {
      const std::uint8_t* rgb = rows.data() + (y - first) * row_bytes;
      raw.row(y, rgb);
      if (ppm != nullptr) write_or_die(rgb, row_bytes, ppm);
    }
  };
  std::uint32_t b = 0;
  for (std::uint32_t first = 0; first < height; first += batch, b ^= 1) {
    const std::uint32_t count = std::min(batch, height - first);
    std::uint8_t* rows = buffers[b].data();
    std::vector<std::thread> workers;
    for (std::uint32_t t = 0; t < threads; ++t) {
      workers.emplace_back([=]() {
        for (std::uint32_t k = t; k < count; k += threads)
          row_function(width, height, first + k, rows + k * row_bytes);
      });
    }
    if (first > 0) write_batch(first - batch, buffers[b ^ 1]);
    for (std::thread& w : workers) w.join();
  }
  if (height > 0) write_batch((height - 1) / batch * batch, buffers[b ^ 1]);
  raw.close();
  if (ppm != nullptr) close_or_die(ppm);
}

void from_ppm(const char* ppm_name, const char* raw_name) {
  std::FILE* ppm = open_or_die(ppm_name, "rb");
  std::uint32_t width = 0, height = 0;
  read_ppm_header(ppm, width, height);
  RawWriter raw(raw_name, width, height);
  std::vector<std::uint8_t> rgb(3 * std::size_t{width});
  for (std::uint32_t y = 0; y < height; ++y) {
    read_or_die(rgb.data(), rgb.size(), ppm);
    raw.row(y, rgb.data());
  }
  raw.close();
  std::fclose(ppm);
}

void psnr(const char* a_name, const char* b_name) {
  std::FILE* a = open_or_die(a_name, "rb");
  std::FILE* b = open_or_die(b_name, "rb");
  std::uint32_t aw = 0, ah = 0, bw = 0, bh = 0;
  read_ppm_header(a, aw, ah);
  read_ppm_header(b, bw, bh);
  if (aw != bw || ah != bh) die("the two images differ in size");
  std::vector<std::uint8_t> ra(3 * std::size_t{aw}), rb(ra.size());
  std::uint64_t sum = 0;
  for (std::uint32_t y = 0; y < ah; ++y) {
    read_or_die(ra.data(), ra.size(), a);
    read_or_die(rb.data(), rb.size(), b);
    for (std::size_t k = 0; k < ra.size(); ++k) {
      const int d = ra[k] - rb[k];
      sum += static_cast<std::uint64_t>(d * d);
    }
  }
  const double mse = static_cast<double>(sum) / (3.0 * aw * ah);
  if (mse == 0)
    std::printf("inf\n");
  else
    std::printf("%.2f\n", 10 * std::log10(255.0 * 255.0 / mse));
  std::fclose(a);
  std::fclose(b);
}

std::uint32_t size_arg(const char* text) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || v < 1 || v > 65535) die(std::string("bad size ") + text);
  return static_cast<std::uint32_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "render" || mode == "noise" || mode == "gradient") && (argc == 5 || argc == 6)) {
    const RowFunction row = mode == "render"  ? render_row
                            : mode == "noise" ? noise_row
                                              : gradient_row;
    generate(row, size_arg(argv[2]), size_arg(argv[3]), argv[4], argc == 6 ? argv[5] : nullptr);
  } else if (mode == "fromppm" && argc == 4) {
    from_ppm(argv[2], argv[3]);
  } else if (mode == "psnr" && argc == 4) {
    psnr(argv[2], argv[3]);
  } else {
    std::fprintf(stderr,
                 "usage: rawgen render W H OUT.raw [OUT.ppm]\n"
                 "       rawgen noise W H OUT.raw [OUT.ppm]\n"
                 "       rawgen gradient W H OUT.raw [OUT.ppm]\n"
                 "       rawgen fromppm IN.ppm OUT.raw\n"
                 "       rawgen psnr ORIGINAL.ppm OTHER.ppm\n");
    return 2;
  }
  return 0;
}
