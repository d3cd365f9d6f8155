#include "app/lib/worker_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>

namespace app {

struct WorkerPool::Impl {
  explicit Impl(unsigned n) : pool(n) {}
  boost::asio::thread_pool pool;
};

WorkerPool::WorkerPool(unsigned threads)
    : impl_(std::make_unique<Impl>(threads ? threads : std::max(4u, std::thread::hardware_concurrency()))) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> task) { boost::asio::post(impl_->pool, std::move(task)); }

void WorkerPool::join() { impl_->pool.join(); }

}  // namespace app
