#pragma once
// A connection that forwards every call to another one, so that a test double overrides only
// the call it changes: a counting connection, a connection that fails at its Nth statement.
// And a factory that wraps every connection another factory makes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "db/connection.h"

namespace dravo::testing {

class ConnectionWrapper : public db::Connection {
 public:
  explicit ConnectionWrapper(std::unique_ptr<db::Connection> inner) : inner_(std::move(inner)) {}
  void Open(const std::string& connection_string) override { inner_->Open(connection_string); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  db::Dialect dialect() const override { return inner_->dialect(); }
  void Execute(std::string_view sql, const std::vector<Value>& params = {}) override {
    inner_->Execute(sql, params);
  }
  RecordSet Query(std::string_view sql, const std::vector<Value>& params = {}) override {
    return inner_->Query(sql, params);
  }
  void BeginTransaction() override { inner_->BeginTransaction(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }

 protected:
  db::Connection& inner() { return *inner_; }

 private:
  std::unique_ptr<db::Connection> inner_;
};

// Counts the statements (Execute and Query) run through it, into `total` when given (shared
// by every connection of a factory) and into its own count.
class CountingConnection : public ConnectionWrapper {
 public:
  explicit CountingConnection(std::unique_ptr<db::Connection> inner, std::uint64_t* total = nullptr)
      : ConnectionWrapper(std::move(inner)), total_(total) {}
  void Execute(std::string_view sql, const std::vector<Value>& params = {}) override {
    Count();
    ConnectionWrapper::Execute(sql, params);
  }
  RecordSet Query(std::string_view sql, const std::vector<Value>& params = {}) override {
    Count();
    return ConnectionWrapper::Query(sql, params);
  }
  std::uint64_t count() const { return count_; }

 private:
  void Count() {
    ++count_;
    if (total_ != nullptr) ++*total_;
  }
  std::uint64_t* total_;
  std::uint64_t count_ = 0;
};

// Fails its Nth Execute (counted from 0) with an injected error before running it.
class FailingConnection : public ConnectionWrapper {
 public:
  FailingConnection(std::unique_ptr<db::Connection> inner, int fail_at)
      : ConnectionWrapper(std::move(inner)), fail_at_(fail_at) {}
  void Execute(std::string_view sql, const std::vector<Value>& params = {}) override;

 private:
  int fail_at_;
  int executes_ = 0;
};

// Makes connections with `inner` and hands each to `wrap`; counts what it made.
class WrappingFactory : public db::ConnectionFactory {
 public:
  using Wrap = std::function<std::unique_ptr<db::Connection>(std::unique_ptr<db::Connection>)>;
  WrappingFactory(db::ConnectionFactory& inner, Wrap wrap)
      : inner_(inner), wrap_(std::move(wrap)) {}
  std::unique_ptr<db::Connection> Create() override {
    ++created;
    return wrap_(inner_.Create());
  }
  int created = 0;

 private:
  db::ConnectionFactory& inner_;
  Wrap wrap_;
};

}  // namespace dravo::testing
