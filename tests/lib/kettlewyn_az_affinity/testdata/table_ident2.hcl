  org_rtb-0a1 = {
    Main = "True"
    ctrl_managed = "False"
    routes = {
      route_1 = {
        destination = "0.0.0.0/0"
        target = "nat-0a1"
      }
      route_2 = {
        destination = "pl-63a5400a"
        target = "vpce-0b2"
      }
      route_3 = {
        destination = "::/0"
        target = "eigw-0c3"
      }
    }
    tags = {
      "Name" = "private-a"
      "env" = "prod"
    }
  }
