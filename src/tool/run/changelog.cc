/*
 * Holds the change log that -info prints, built once as a static string and returned as a view of
 * it.
 */
#include "run/changelog.h"

#include <string>

namespace run {

std::string_view Changelog() {
  static const std::string text =
      "\n"
      "[CHANGELOG]\n"
      "\n"
      "### 2014.01.10\n"
      "\n"
      "1. 增加下载在TCP层和HTTP层的超时控制, 网络状况极差时程序不会再卡死\n"
      "2. 修复在Windows系统下执行诊断命令失败的问题\n"
      "3. 增加-timeout选项, 超过指定时间后强制结束程序, 并仍然发送测试报告\n"
      "4. 增加-o选项, 可将下载的文件内容写入指定的本地文件\n"
      "5. 上传和下载均可指定源站服务器的地址\n"
      "6. 增加-H选项, 可为下载请求添加自定义的header\n"
      "7. 增加-info命令, 显示程序的版本和更新日志信息\n"
      "8. 上传时可指定access key, secret key和bucket\n"
      "\n"
      "\n"
      "### 2014.01.04\n"
      "\n"
      "1. 第一个可用的版本.";
  // The view stays valid for the whole process, as `text` is a function-local static.
  return text;
}

}  // namespace run
