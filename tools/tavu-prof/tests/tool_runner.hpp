// Runs the built tavu-prof in a scratch folder and captures its exit status and output.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace tavu_prof_test {

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Single quotes keep every byte as it is (a quote inside closes, escapes and reopens).
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs `tool args...` with `folder` as working directory, standard input from `input` (or
// /dev/null) and standard output to `output` (or captured).
inline Run run_tool(const std::filesystem::path& folder, const std::vector<std::string>& args,
                    const std::string& input = "/dev/null", const std::string& output = "tool.out") {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for "text" + string&&.
  std::string command = "cd ";
  command += shell_quote(folder.string());
  command += " && ";
  command += shell_quote(TAVU_PROF_PATH);
  for (const std::string& arg : args) {
    command += ' ';
    command += shell_quote(arg);
  }
  command += " <";
  command += shell_quote(input);
  command += " >";
  command += shell_quote(output);
  command += " 2>tool.err";
  const int raw = std::system(command.c_str());
  Run run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(folder / "tool.out");
  run.err = read_file(folder / "tool.err");
  std::filesystem::remove(folder / "tool.out");
  std::filesystem::remove(folder / "tool.err");
  return run;
}

}  // namespace tavu_prof_test
