org_rtb-0q = {
  Main = "False"
  ctrl_managed = "True"
  routes = {
  }
  tags = {
    "Name" = "a\"b\\c\nd"
    "tpl" = "$${var.x} %%{if} $x %x"
    "k\"ey" = "v"
  }
}
