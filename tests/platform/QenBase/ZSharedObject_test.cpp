// Reference counting of ZSharedObject, through boost::intrusive_ptr and ZStSharedObject.
#include <QenBase/ZSharedObject.h>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

class Counted : public ZSharedObject {
public:
    explicit Counted(int* destroyed) : _destroyed(destroyed) {}
    ~Counted() override { ++*_destroyed; }

private:
    int* _destroyed;
};

TEST(ZSharedObject, NewObjectHoldsOneReferenceAndDiesAtZero) {
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Attach();
    EXPECT_EQ(object->GetRefCount(), 2);
    object->Release();
    EXPECT_EQ(destroyed, 0);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(ZSharedObject, IntrusivePtrAdoptsAndShares) {
    int destroyed = 0;
    {
        boost::intrusive_ptr<Counted> first(new Counted(&destroyed), false);
        EXPECT_EQ(first->GetRefCount(), 1);
        {
            boost::intrusive_ptr<Counted> second = first;
            boost::intrusive_ptr<ZSharedObject> base = first;
            EXPECT_EQ(first->GetRefCount(), 3);
        }
        EXPECT_EQ(first->GetRefCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(ZSharedObject, CopyIsAnIndependentObject) {
    int destroyed = 0;
    boost::intrusive_ptr<Counted> original(new Counted(&destroyed), false);
    original->Attach();
    boost::intrusive_ptr<Counted> copy(new Counted(*original), false);
    EXPECT_EQ(copy->GetRefCount(), 1);
    EXPECT_EQ(original->GetRefCount(), 2);
    original->Release();
}

TEST(ZSharedObject, ConcurrentAttachAndReleaseBalance) {
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 10000; ++i) {
                object->Attach();
                object->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Release();
    EXPECT_EQ(destroyed, 1);
}

TEST(ZStSharedObject, DropsOneReferenceAndAttachesWhenAsked) {
    int destroyed = 0;
    Counted* object = new Counted(&destroyed);
    {
        ZStSharedObject<Counted> borrowed(object, true);
        EXPECT_EQ(object->GetRefCount(), 2);
    }
    EXPECT_EQ(object->GetRefCount(), 1);
    { ZStSharedObject<Counted> owner(object, false); }
    EXPECT_EQ(destroyed, 1);
}

TEST(ZStSharedObject, DetachHandsOverAndNullIsHarmless) {
    int destroyed = 0;
    Counted* object = nullptr;
    {
        ZStSharedObject holder(new Counted(&destroyed), false);
        object = holder.Detach();
        EXPECT_EQ(holder.Get(), nullptr);
    }
    EXPECT_EQ(destroyed, 0);
    object->Release();
    EXPECT_EQ(destroyed, 1);
    ZStSharedObject<Counted> empty(nullptr, true);
}

} // namespace
