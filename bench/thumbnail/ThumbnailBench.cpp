// Makes 160x120 thumbnails of every JPEG in a folder the way the agent does
// (load, fit into the box, thumbnail, save as JPEG), and the same with
// vipsthumbnail and ImageMagick's `convert -thumbnail`, each in processes of
// its own, so time and peak memory of each are measured alike.
//
//   corvane-thumbnail-bench LIBRARY INPUT_DIR OUTPUT_DIR CONVERT [ROUNDS]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "imagelib/ImageLibraryLoader.h"

extern char** environ;

namespace {

constexpr int kBoxWidth = 160;
constexpr int kBoxHeight = 120;

// Result of one contender on one set of files: wall-clock seconds, and the peak in kilobytes as
// Linux reports ru_maxrss. ok starts true so that ConvertEach can fold several processes into one
// Run and let a single failure turn it false.
struct Run {
  double seconds = 0;
  long peakKb = 0;
  bool ok = true;
};

// Runs one program to its end; its own peak resident size comes from wait4.
Run Spawn(const std::vector<std::string>& args) {
  // These pointers lead into the strings of args, which outlive the spawn; the closing null ends
  // the list as exec requires.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run run;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // A name without a slash is looked up in PATH. If the spawn fails there is no child to wait for,
  // so the failed Run carries zeros.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return Run{0, 0, false};
  int status = 0;
  struct rusage usage {};
  // A signal can interrupt the wait, which is then repeated until the child is reaped.
  // RUSAGE_CHILDREN would give the largest peak of all children so far, while this usage belongs
  // to the one just reaped.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKb = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The agent's fit: shrink to the box keeping the aspect, never enlarge.
std::pair<int, int> FitIntoBox(int width, int height) {
  if (width <= kBoxWidth && height <= kBoxHeight) return {width, height};
  // The smaller scale decides, so that both sides fit, and the cast cuts fractions off. 1600x900
  // has rx 0.1 and ry 0.133 and becomes 160x90; 900x1600 has rx 0.178 and ry 0.075, and 67.5 is
  // cut to give 67x120.
  double rx = static_cast<double>(kBoxWidth) / width, ry = static_cast<double>(kBoxHeight) / height;
  if (ry <= rx) return {static_cast<int>(width * ry), kBoxHeight};
  return {kBoxWidth, static_cast<int>(height * rx)};
}

// The child: thumbnails through the library, loaded by name as the agent loads it.
int MakeThumbnails(const std::string& library, const std::string& outDir, const std::vector<std::string>& files) {
  ImageLibraryLoader loader;
  if (loader.Load(library) != ImageLibraryLoader::Status::Loaded) {
    fprintf(stderr, "%s\n", loader.FailureMessage().c_str());
    return 1;
  }
  IImageFactory* factory = loader.factory();
  // A picture that fails is counted and the rest are still made; any failure ends in exit code 1,
  // which Spawn in the parent turns into ok = false.
  int failures = 0;
  for (const auto& file : files) {
    IImage* image = factory->CreateImageFromFile(file.c_str());
    IImage* thumb = nullptr;
    if (image) {
      auto [w, h] = FitIntoBox(image->GetWidth(), image->GetHeight());
      thumb = image->CreateThumbnail(w, h);
    }
    // All contenders write to the same folder, so the suffix keeps their results for one picture
    // apart.
    std::string out = outDir + "/" + std::filesystem::path(file).stem().string() + "_lacquer.jpg";
    if (!thumb || thumb->SaveAs(out.c_str()) == -1) ++failures;
    factory->DestroyImage(thumb);
    factory->DestroyImage(image);
  }
  return failures == 0 ? 0 : 1;
}

// One program under comparison with one Run per round; name is also its label in the printed
// table.
struct Contender {
  const char* name;
  std::vector<Run> runs;
  double Median() const {
    std::vector<double> t;
    for (const auto& r : runs) t.push_back(r.seconds);
    std::sort(t.begin(), t.end());
    // With an even number of runs this takes the upper of the two middle times: four runs give
    // index 2.
    return t.empty() ? 0 : t[t.size() / 2];
  }
  long PeakKb() const {
    long peak = 0;
    for (const auto& r : runs) peak = std::max(peak, r.peakKb);
    return peak;
  }
  bool Ok() const {
    return std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.ok; });
  }
};

// ImageMagick's convert takes one picture per call.
Run ConvertEach(const std::string& convert, const std::string& outDir, const std::vector<std::string>& files) {
  Run total;
  for (const auto& file : files) {
    std::string out = outDir + "/" + std::filesystem::path(file).stem().string() + "_magick.jpg";
    Run one = Spawn({convert, file, "-thumbnail", "160x120", out});
    total.seconds += one.seconds;
    // The processes run one after another, so their times add up while the peak is that of the
    // largest one, not a sum.
    total.peakKb = std::max(total.peakKb, one.peakKb);
    total.ok = total.ok && one.ok;
  }
  return total;
}

// Expects the program's own runs in contenders[0], since the ratios below use it as the numerator.
// Per-file time is the median spread over count: 2 s for 50 files prints as 40.0 ms.
void Report(const char* title, size_t count, std::vector<Contender>& contenders) {
  printf("\n%s (%zu file%s, median of %zu runs)\n", title, count, count == 1 ? "" : "s", contenders[0].runs.size());
  printf("  %-22s %10s %14s %14s\n", "", "time (s)", "per file (ms)", "peak RSS (MB)");
  for (const auto& c : contenders) {
    printf("  %-22s %10.3f %14.1f %14.1f%s\n", c.name, c.Median(), 1000 * c.Median() / count, c.PeakKb() / 1024.0,
           c.Ok() ? "" : "  FAILED");
  }
  const double ours = contenders[0].Median();
  for (size_t i = 1; i < contenders.size(); ++i) {
    // A ratio below 1 means Lacquer was faster: 1 s against 2 s prints 0.50.
    printf("  time ratio Lacquer / %-18s %.2f\n", contenders[i].name, ours / contenders[i].Median());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark starts itself again with this flag, so the library's work is measured in a
  // process of its own like the other programs. It has to be checked before the ordinary
  // arguments, because the child's are laid out differently: library, output folder, then the
  // pictures.
  if (argc >= 2 && std::string(argv[1]) == "--child") {
    if (argc < 4) return 2;
    return MakeThumbnails(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
  }
  if (argc < 5) {
    fprintf(stderr, "usage: %s LIBRARY INPUT_DIR OUTPUT_DIR CONVERT [ROUNDS]\n", argv[0]);
    return 2;
  }
  // vipsthumbnail takes a relative output folder as relative to each input.
  const std::string library = argv[1], inDir = argv[2], convert = argv[4];
  const std::string outDir = std::filesystem::absolute(argv[3]).string();
  // atoi gives 0 for text that is no number, and max lifts that to one round, so the medians have
  // at least one run behind them.
  const int rounds = argc > 5 ? std::max(1, atoi(argv[5])) : 3;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(inDir)) {
    if (entry.path().extension() == ".jpg") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes files[0], the picture of the single-file set,
  // the same one on each start.
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    fprintf(stderr, "no .jpg files in %s\n", inDir.c_str());
    return 2;
  }
  // argv[0] may be a relative or bare name, while this link gives the full path of the running
  // binary to spawn.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  bool ok = true;
  long lacquerPeak = 0;
  // The single picture mostly shows what starting a process costs, the whole folder how the work
  // itself scales. With only one picture in the folder both passes use the same set and title.
  for (const auto& set : {std::vector<std::string>{files[0]}, files}) {
    std::vector<Contender> contenders = {{"Lacquer", {}}, {"vipsthumbnail", {}}, {"convert -thumbnail", {}}};
    // The contenders take turns within a round, so a change in machine load is spread over them
    // instead of hitting one alone.
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::string> ours = {self, "--child", library, outDir};
      ours.insert(ours.end(), set.begin(), set.end());
      contenders[0].runs.push_back(Spawn(ours));
      // vipsthumbnail itself replaces %s with the base name of each input.
      std::vector<std::string> vips = {"vipsthumbnail", "-s", "160x120", "-o", outDir + "/%s_vips.jpg"};
      vips.insert(vips.end(), set.begin(), set.end());
      contenders[1].runs.push_back(Spawn(vips));
      contenders[2].runs.push_back(ConvertEach(convert, outDir, set));
    }
    Report(set.size() == 1 ? "One picture, one process each" : "The whole folder, one process each (convert: one per picture)",
           set.size(), contenders);
    for (const auto& c : contenders) ok = ok && c.Ok();
    lacquerPeak = std::max(lacquerPeak, contenders[0].PeakKb());
  }
  // The target is only printed; the exit code depends on whether the runs succeeded.
  printf("\n  Lacquer peak RSS %.1f MB (target: under 64 MB)\n", lacquerPeak / 1024.0);
  return ok ? 0 : 1;
}
