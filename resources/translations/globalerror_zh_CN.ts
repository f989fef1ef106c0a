<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>qv::GlobalError</name>
    <message>
        <source>success</source>
        <translation>操作成功！</translation>
    </message>
    <message>
        <source>account locked</source>
        <translation>账号已锁定！</translation>
    </message>
    <message>
        <source>Login successful! Please change the password now!</source>
        <translation>登录成功！请立即修改密码！</translation>
    </message>
    <message>
        <source>Password expired. Please modify password now!</source>
        <translation>登录成功！密码过期，请立即修改密码！</translation>
    </message>
    <message>
        <source>Wrong password! Please input the password again!</source>
        <translation>密码错误！请重新输入密码！</translation>
    </message>
    <message>
        <source>invalid account</source>
        <translation>账号不存在！</translation>
    </message>
    <message>
        <source>empty account password</source>
        <translation>用户名不允许为空！</translation>
    </message>
    <message>
        <source>invalid token</source>
        <translation>无效登录！</translation>
    </message>
    <message>
        <source>get version fail</source>
        <translation>无法获取固件版本号！</translation>
    </message>
    <message>
        <source>get print count fail</source>
        <translation>无法获取打印计数！</translation>
    </message>
    <message>
        <source>receive update firmware file error</source>
        <translation>固件文件更新失败！</translation>
    </message>
    <message>
        <source>parameter error</source>
        <translation>参数错误，请联系Ozmira技术支持人员。</translation>
    </message>
    <message>
        <source>get security settings fail</source>
        <translation>无法获取安全配置，请联系Ozmira技术支持人员。</translation>
    </message>
    <message>
        <source>data dir not exist</source>
        <translation>请联系Ozmira技术支持人员。</translation>
    </message>
    <message>
        <source>task dir not exist</source>
        <translation>请联系Ozmira技术支持人员。</translation>
    </message>
    <message>
        <source>get security certification Policy fail</source>
        <translation>无法获取安全认证策略！</translation>
    </message>
    <message>
        <source>empty new or old password</source>
        <translation>新、旧密码不能为空！</translation>
    </message>
    <message>
        <source>new password same as old</source>
        <translation>新密码与旧密码不能相同！</translation>
    </message>
    <message>
        <source>different new password from confirm</source>
        <translation>新密码与确认密码不一致！</translation>
    </message>
    <message>
        <source>invalid old password</source>
        <translation>旧密码错误，请重新输入密码！</translation>
    </message>
    <message>
        <source>invalid password length</source>
        <translation>密码长度应为8-20位！</translation>
    </message>
    <message>
        <source>password complexity is not enough</source>
        <translation>密码应由数字、大写及小写字母组合，不包含特殊字符！</translation>
    </message>
    <message>
        <source>Port Forbidden</source>
        <translation>端口禁止使用</translation>
    </message>
    <message>
        <source>result code not found</source>
        <translation>请联系Ozmira技术支持人员。</translation>
    </message>
    <message>
        <source>illegal ip address</source>
        <translation>打印机IP地址格式错误！</translation>
    </message>
    <message>
        <source>Please check the network connection!</source>
        <translation>请检查您的网络连接！</translation>
    </message>
    <message>
        <source>USB Device Link Failed!</source>
        <translation>USB设备连接失败</translation>
    </message>
    <message>
        <source>link timed out</source>
        <translation>连接超时,请检查您的网络连接！</translation>
    </message>
    <message>
        <source>Access denied</source>
        <translation>拒绝访问</translation>
    </message>
    <message>
        <source>No service</source>
        <translation>不提供服务</translation>
    </message>
    <message>
        <source>internal error</source>
        <translation>内部错误</translation>
    </message>
    <message>
        <source>user not found</source>
        <translation>登录失败，账号不存在</translation>
    </message>
    <message>
        <source>The user name and password cannot be empty</source>
        <translation>用户名密码不允许为空</translation>
    </message>
    <message>
        <source>The new password is the same as the old one</source>
        <translation>修改密码失败，旧密码与新密码不能相同</translation>
    </message>
    <message>
        <source>The old password is wrong</source>
        <translation>旧密码错误，请重新输入密码！</translation>
    </message>
    <message>
        <source>port forbidden!</source>
        <translation>端口禁止使用</translation>
    </message>
    <message>
        <source>first login</source>
        <translation>登录成功，首次登录！</translation>
    </message>
    <message>
        <source>password expired</source>
        <translation>登录成功，密码过期！</translation>
    </message>
    <message>
        <source>invalid password</source>
        <translation>登录失败，密码错误！</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>请联系Ozmira技术支持人员。</translation>
    </message>
</context>
<context>
    <name>HttpServices</name>
    <message>
        <source>unknown error</source>
        <translation>请联系Ozmira技术支持人员。</translation>
    </message>
</context>
</TS>
