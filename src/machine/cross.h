// Host file access: paths with a scheme and "://" go to the frontend's file system when it
// gave one, every other path to the platform's own calls. Callers see POSIX shapes either way.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <cstdio>
#include <string>

struct retro_vfs_interface;
struct retro_vfs_dir_handle;

// Kept by the frontend binding: its file system (null when it gave none), the version it
// reported, and its save directory.
extern struct retro_vfs_interface* host_vfs;
extern unsigned host_vfs_version;
extern std::string retro_save_directory;

bool host_is_vfs_path(const char* path);
int host_stat(const char* path, struct stat* st);
int host_access(const char* path);
int host_mkdir(const char* path);
int host_rmdir(const char* path);
int host_unlink(const char* path);
int host_rename(const char* from, const char* to);
int host_ftruncate(FILE* file, int32_t length);
FILE* fopen_wrap(const char* path, const char* mode);

// One directory listing at a time: opening another one abandons the first.
struct dir_struct {
    DIR* dir;
    char base_path[512];
    struct retro_vfs_dir_handle* vfs_dir;
    int32_t vfs_dots;
};

constexpr size_t kCrossEntryNameSize = 512;

dir_struct* open_directory(const char* dirname);
// entry_name holds at least kCrossEntryNameSize bytes.
bool read_directory_first(dir_struct* dirp, char* entry_name, bool& is_directory);
bool read_directory_next(dir_struct* dirp, char* entry_name, bool& is_directory);
void close_directory(dir_struct* dirp);

class Cross {
public:
    static void GetPlatformConfigDir(std::string& in);
    static void GetPlatformConfigName(std::string& in);
    static void CreatePlatformConfigDir(std::string& in);
    static void ResolveHomedir(std::string& temp_line);
    static int CreateDir(std::string const& temp);
    static bool IsPathAbsolute(std::string const& in);
};
