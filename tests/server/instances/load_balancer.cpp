#include "tests/server/instances/load_balancer.hpp"

#include <fstream>
#include <sstream>

#include "tests/support/http_client.hpp"

namespace norvel::testing {

std::string loadBalancerConfig(const std::string& dir, uint16_t port,
                               const std::vector<uint16_t>& upstreams) {
  std::string servers;
  for (const uint16_t upstream : upstreams)
    servers += "    server 127.0.0.1:" + std::to_string(upstream) + ";\n";
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " +
         dir +
         "/nginx.pid;\n"
         "error_log " +
         dir +
         "/error.log;\n"
         "events { worker_connections 1024; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " +
         dir +
         "/body;\n"
         "  proxy_temp_path " +
         dir +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         dir +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         dir +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         dir +
         "/scgi;\n"
         "  upstream norvel {\n" +
         servers +
         "  }\n"
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(port) +
         ";\n"
         "    client_max_body_size 22m;\n"
         "    proxy_http_version 1.1;\n"
         "    proxy_set_header Connection \"\";\n"
         "    proxy_set_header Host $host;\n"
         "    location /api/events {\n"
         "      proxy_pass http://norvel;\n"
         "      proxy_buffering off;\n"
         "      proxy_read_timeout 1h;\n"
         "    }\n"
         "    location / {\n"
         "      proxy_pass http://norvel;\n"
         "    }\n"
         "  }\n"
         "}\n";
}

LoadBalancer::LoadBalancer(const std::vector<uint16_t>& upstreams) : port_(freePort()) {
  const std::string dir = dir_.path().string();
  std::ofstream(dir_.path() / "nginx.conf") << loadBalancerConfig(dir, port_, upstreams);
  process_.emplace(
      "/usr/sbin/nginx",
      std::vector<std::string>{"-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
      Environment{}, dir_.path());
  ready_ = waitForPort(port_);
}

std::string LoadBalancer::errorLog() const {
  std::ifstream in(dir_.path() / "error.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace norvel::testing
