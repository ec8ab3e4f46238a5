// Maps session numbers to objects. Numbers are never reused, so a stale number can only
// ever give VI_ERROR_INV_OBJECT, never someone else's session.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/visa_object.hpp"

namespace zxvisa {

class SessionTable {
public:
    static SessionTable& Instance();

    // parent is 0 for a resource manager, else the object that owns this one (the resource
    // manager of a session, the session of an event). VI_ERROR_INV_OBJECT when the parent has
    // been closed meanwhile.
    ViStatus Add(std::shared_ptr<VisaObject> object, ViSession parent, ViSession* number);
    std::shared_ptr<VisaObject> Find(ViObject number) const;
    // Removes the object and everything it owns, at any depth; the caller closes what is
    // returned (owned objects first), outside the table's lock.
    std::vector<std::shared_ptr<VisaObject>> Remove(ViObject number);

private:
    void RemoveLocked(ViObject number, std::vector<std::shared_ptr<VisaObject>>* removed);
    struct Entry {
        std::shared_ptr<VisaObject> object;
        ViSession parent = 0;
        std::vector<ViSession> children;
    };

    mutable std::mutex mutex_;
    std::map<ViObject, Entry> entries_;
    ViObject next_ = 1;
};

}  // namespace zxvisa
