/*
 * ScratchDir makes a unique directory under the system temp path and removes it recursively at
 * destruction. ScopedEnv sets or unsets an environment variable and restores its earlier state
 * when the scope ends. Neither can be copied, so only one object ever removes or restores.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDir {
public:
    ScratchDir()
    {
        std::string templ = (std::filesystem::temp_directory_path() / "wia-test-XXXXXX").string();
        // If mkdtemp fails, m_path stays empty and valid() reports false.
        if (char* made = mkdtemp(templ.data()))
            m_path = made;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty()) {
            // Undo chmods that would stop the removal.
            std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
            // The error_code overloads report failures in ec instead of throwing from the
            // destructor.
            std::filesystem::remove_all(m_path, ec);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    bool valid() const { return !m_path.empty(); }

private:
    std::string m_path;
};

// Sets or unsets an environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is copied into a std::string before setenv or unsetenv, which may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Restores the earlier value if there was one; otherwise removes the variable again.
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};
