// Test support: a shell script standing in for gpg, in a scratch folder
// of its own that goes with the object.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

class fake_gpg {
 public:
  explicit fake_gpg(const std::string& body) {
    char name[] = "/tmp/gpgrun.XXXXXX";
    dir_ = mkdtemp(name);
    path_ = dir_ + "/gpg";
    std::ofstream(path_) << "#!/bin/sh\n" << body;
    chmod(path_.c_str(), 0700);
  }
  ~fake_gpg() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  fake_gpg(const fake_gpg&) = delete;
  fake_gpg& operator=(const fake_gpg&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  std::string path_;
};
